/*
 * Gives the translated header text of each coach column of the CV table and formats one CV value
 * in decimal, hexadecimal or binary.
 */
#include "cvtable.h"

#include <QCoreApplication>

namespace cvtable {

QString headerText(int column)
{
    static const char *const kTexts[] = {
        QT_TRANSLATE_NOOP("MainWindow", "Coach #%1 DEC"),
        QT_TRANSLATE_NOOP("MainWindow", "Coach #%1 HEX"),
        QT_TRANSLATE_NOOP("MainWindow", "Coach #%1 BIN"),
    };
    // For columns from 1 on. Column 5 gives coach (5+2)/3 = 2 and text (5−1)%3 = 1, the HEX
    // header.
    const int consistId = (column + 2) / 3;
    return QCoreApplication::translate("MainWindow", kTexts[(column - 1) % 3]).arg(consistId);
}

QString decText(int value)
{
    return QString::number(value);
}

QString hexText(int value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

QString binText(int value)
{
    // Only the low eight bits are shown, as two four-digit nibbles.
    return QStringLiteral("0b%1.%2").arg((value >> 4) & 0xF, 4, 2, QLatin1Char('0')).arg(value & 0xF, 4, 2, QLatin1Char('0'));
}

} // namespace cvtable
