#pragma once

#include <QString>

namespace nmra {

// A number as command texts carry it: upper-case hexadecimal without leading zeros.
inline QString hexText(int value)
{
    return QString::number(value, 16).toUpper();
}

} // namespace nmra
