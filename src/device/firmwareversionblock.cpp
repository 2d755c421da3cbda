/*
 * Parses a firmware version record from a QDataStream and renders its parts as text. read fills
 * the head field by field in declaration order, then reads as many text bytes as the head names.
 * The text helpers all start from decodedText, which stops at the first NUL.
 */
#include "firmwareversionblock.h"

#include <QDataStream>
#include <QDateTime>

std::optional<FirmwareVersionBlock> FirmwareVersionBlock::read(QDataStream &stream)
{
    FirmwareVersionBlock block;
    stream >> block.reserved1 >> block.major >> block.minor >> block.buildTime >> block.reserved2 >> block.textLength;
    if (stream.status() != QDataStream::Ok)
        return std::nullopt;

    block.text.resize(block.textLength);
    if (block.textLength > 0 && stream.readRawData(block.text.data(), block.textLength) != block.textLength)
        return std::nullopt;
    return block;
}

QString FirmwareVersionBlock::decodedText() const
{
    const qsizetype nul = text.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? text : text.left(nul));
}

QString FirmwareVersionBlock::firstWord() const
{
    const QString all = decodedText();
    const qsizetype blank = all.indexOf(u' ');
    return blank < 0 ? all : all.left(blank);
}

QString FirmwareVersionBlock::description() const
{
    const QString all = decodedText();
    const qsizetype blank = all.indexOf(u' ');
    // For the text "v3 test" the blank sits at index 2, giving "test"; text without a blank has no
    // description.
    return blank < 0 ? QString() : all.mid(blank + 1);
}

QString FirmwareVersionBlock::buildTimeText() const
{
    return QDateTime::fromSecsSinceEpoch(qint64(buildTime)).toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}
