/*
 * Recognises frames at the head of the received byte stream, reads one hexadecimal packet group
 * and decodes the 12-byte reply records. frameStart settles tag, zero high byte and a length that
 * fits the tag in that order, answering Partial whenever the bytes so far cannot yet decide, so a
 * receiver can ask again as more bytes arrive.
 */
#include "tilvaronprotocol.h"

#include <algorithm>
#include <cctype>

namespace tilvaron {

FrameStart frameStart(const char *p, qsizetype available)
{
    if (available < 1)
        return FrameStart::Partial;
    const char tag = p[0];
    if (!((tag >= 'a' && tag <= 'z') || (tag >= 'A' && tag <= 'Z')))
        return FrameStart::Impossible;
    if (available < 2)
        return FrameStart::Partial;
    if (p[1] != 0)
        return FrameStart::Impossible;
    if (available < kHeaderSize)
        return FrameStart::Partial;

    // The length field counts the whole frame, header included, so an 'a' or 'r' frame needs at
    // least 4 + 12 = 16 bytes and a 'b' frame 4 + 4 = 8.
    const int size = readU16(p + 2);
    bool fits = false;
    switch (quint16(tag)) {
    // A firmware may add fields behind a record: its own bytes come first.
    case kTagAck:
    case kTagModule:
        fits = size >= kHeaderSize + kRecordSize && size <= kMaxUnknownFrameSize;
        break;
    case kTagButton:
        fits = size >= kHeaderSize + kButtonDataSize && size <= kMaxUnknownFrameSize;
        break;
    case kTagVersion:
        fits = size >= kVersionFrameHeadSize;
        // The text length stands just before the text.
        if (fits && available >= kVersionFrameHeadSize)
            fits = readU16(p + kVersionFrameHeadSize - 2) == size - kVersionFrameHeadSize;
        break;
    default:
        fits = size >= kHeaderSize && size <= kMaxUnknownFrameSize;
        break;
    }
    if (!fits)
        return FrameStart::Impossible;
    // A frame that fits its tag is Complete as soon as its full length has arrived; any bytes
    // after it are left for the next call.
    return available < size ? FrameStart::Partial : FrameStart::Complete;
}

std::optional<uint> hexGroupValue(QStringView group)
{
    const QStringView digits = group.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    uint value = 0;
    for (QChar c : digits) {
        // Characters at or above 0x80 are refused before std::isxdigit is called, because that
        // function takes only values that fit in an unsigned char.
        if (c.unicode() >= 0x80 || !std::isxdigit(c.unicode()))
            return std::nullopt;
        const char d = char(c.unicode());
        // OR-ing with 0x20 turns 'A' to 'F' into lower case, so "1F" reads as 1 * 16 + 15 = 31.
        value = value * 16 + uint(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
    }
    return value;
}

} // namespace tilvaron

AckRecord AckRecord::fromBytes(const char *bytes)
{
    using tilvaron::readU16;
    AckRecord r;
    r.currentMa = readU16(bytes);
    // The same two bytes are read as a signed value.
    r.data = qint16(readU16(bytes + 2));
    r.ackStartUs = readU16(bytes + 4);
    r.ackEndUs = readU16(bytes + 6);
    r.reserved1 = readU16(bytes + 8);
    r.status = quint8(bytes[10]);
    r.reserved2 = quint8(bytes[11]);
    return r;
}

ModuleComRecord ModuleComRecord::fromBytes(const char *bytes)
{
    ModuleComRecord r;
    std::copy_n(reinterpret_cast<const quint8 *>(bytes), r.bytes.size(), r.bytes.begin());
    return r;
}
