/*
 * Formats a DCC address as hexadecimal packet bytes.
 */
#include "dccaddress.h"

QString DccAddress::toHexText() const
{
    // Address 1234 (0x4D2) gives 0xC0|4 and 0xD2: "c4 d2".
    if (isLong())
        return QStringLiteral("%1 %2").arg(0xC0 | ((address >> 8) & 0x3F), 0, 16).arg(address & 0xFF, 0, 16);
    return QString::number(address & 0x7F, 16);
}
