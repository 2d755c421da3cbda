#include "systemerror.h"

#include <cstring>

namespace platform {

QString systemErrorText(int errorNumber)
{
    // The GNU strerror_r returns its text, which need not be in the buffer.
    char buffer[256] = {};
    const char *text = strerror_r(errorNumber, buffer, sizeof buffer);
    const QString trimmed = text ? QString::fromLocal8Bit(text).trimmed() : QString();
    if (trimmed.isEmpty())
        return QStringLiteral("Unknown Error %1").arg(errorNumber);
    return trimmed;
}

} // namespace platform
