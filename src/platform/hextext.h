#pragma once

#include <QStringView>

#include <optional>

namespace platform {

// Strict hexadecimal: 1 to 16 digits of either case, nothing else (no sign, prefix or blanks),
// so outside text like "0x483" or " 483" is refused rather than half-read.
inline std::optional<quint64> parseHexDigits(QStringView text)
{
    if (text.isEmpty() || text.size() > 16)
        return std::nullopt;
    quint64 value = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else
            return std::nullopt;
        value = (value << 4) | quint64(digit);
    }
    return value;
}

} // namespace platform
