/*
 * Turns one raw link frame into a SentFrame. It reads the little-endian header, chooses where the
 * packed bit stream starts from the command code, then unpacks that stream into preamble length,
 * payload bytes and a check result. decodeSentFrame fills code, length and param, then hands the
 * stream to decodeStream, which writes preambleBits, payload and checkOk into the same SentFrame.
 * describe then renders whatever those fields hold as one line for test comparisons.
 */
#include "sentframe.h"

namespace {

// Little-endian, low byte first, so bytes 34 12 give 0x1234; the caller must make sure offset + 1
// is inside bytes.
quint16 u16At(const QByteArray &bytes, int offset)
{
    return quint16(quint8(bytes[offset]) | (quint8(bytes[offset + 1]) << 8));
}

// Reads the packed stream at offset: u16 bit count, then the bits MSB first. Fills preamble,
// payload and check state; returns false when the stream does not follow the DCC framing.
bool decodeStream(const QByteArray &raw, int offset, SentFrame &f)
{
    if (raw.size() < offset + 2)
        return false;
    const int bitCount = u16At(raw, offset);
    const QByteArray bits = raw.mid(offset + 2);
    // The stream must hold exactly the bytes the count needs, rounded up: 10 bits need 2 bytes, 16
    // need 2, 17 need 3.
    if (bits.size() != (bitCount + 7) / 8)
        return false;

    int pos = 0;
    auto bitAt = [&](int i) { return (quint8(bits[i / 8]) >> (7 - i % 8)) & 1; };

    // Every leading 1 bit counts as preamble, and the count may be 0.
    while (pos < bitCount && bitAt(pos) == 1)
        ++pos;
    f.preambleBits = pos;

    QByteArray bytes;
    for (;;) {
        if (pos >= bitCount || bitAt(pos) != 0)
            return false; // a start bit must follow the preamble and every non-final byte
        ++pos;
        if (pos + 8 > bitCount)
            return false;
        // Bits are shifted in MSB first, so the 8 bits after the start bit form the byte.
        int byte = 0;
        for (int i = 0; i < 8; ++i)
            byte = (byte << 1) | bitAt(pos++);
        bytes.append(char(byte));
        if (pos >= bitCount)
            return false; // the final 1 bit is missing
        // A 1 after a byte ends the packet; a 0 is the next byte's start bit, which the top of the
        // loop checks.
        if (bitAt(pos) == 1) {
            ++pos;
            break;
        }
    }
    // Extra bits after the final 1, still inside the count, make the stream invalid.
    if (pos != bitCount)
        return false;
    // Bits beyond bitCount in the last byte are padding and must all be 0.
    for (int i = bitCount; i < bits.size() * 8; ++i)
        if (bitAt(i))
            return false;

    // XOR over every byte but the last. bytes always has at least one byte here, and with exactly
    // one, x stays 0, so the check passes only when that byte is 00.
    quint8 x = 0;
    for (int i = 0; i + 1 < bytes.size(); ++i)
        x ^= quint8(bytes[i]);
    f.checkOk = x == quint8(bytes.back());
    f.payload = bytes.left(bytes.size() - 1);
    return true;
}

} // namespace

SentFrame decodeSentFrame(const QByteArray &raw)
{
    SentFrame f;
    f.raw = raw;
    // A frame shorter than the header comes back with code 0 and every flag false, so describe
    // gives its raw form.
    if (raw.size() < tilvaron::kHeaderSize)
        return f;
    f.code = u16At(raw, 0);
    f.length = u16At(raw, 2);

    int streamOffset = -1;
    switch (f.code) {
    case tilvaron::kCmdPacketPlain:
    case tilvaron::kCmdPacketStar:
        streamOffset = 4;
        break;
    case tilvaron::kCmdPacketAck:
        // An ack frame needs the fixed detect word and a zero word before its param. Otherwise
        // streamOffset stays -1, and the frame is marked as a packet but not well formed.
        if (raw.size() >= 10 && u16At(raw, 4) == tilvaron::kAckDetectFixed && u16At(raw, 6) == 0) {
            f.param = u16At(raw, 8);
            streamOffset = 10;
        }
        break;
    case tilvaron::kCmdPacketModule:
        if (raw.size() >= 6) {
            f.param = u16At(raw, 4);
            streamOffset = 6;
        }
        break;
    default:
        // Any other code is a simple command, well formed only as a bare header with length 0.
        f.wellFormed = f.length == 0 && raw.size() == tilvaron::kHeaderSize;
        return f;
    }
    f.isPacket = true;
    if (streamOffset < 0)
        return f; // a packet code with a broken header
    // The length field must count every byte behind the header, param words included.
    f.wellFormed = f.length == raw.size() - tilvaron::kHeaderSize && decodeStream(raw, streamOffset, f);
    return f;
}

QString SentFrame::describe() const
{
    // isSimple excludes packets, so a non-packet header followed by extra bytes falls through to
    // the raw form.
    if (isSimple())
        return QStringLiteral("simple %1").arg(QChar(code));
    if (!isPacket)
        return QStringLiteral("raw %1").arg(QString::fromLatin1(raw.toHex(' ')));
    if (!wellFormed)
        return QStringLiteral("%1 !bad %2").arg(QChar(code)).arg(QString::fromLatin1(raw.toHex(' ')));
    // With an empty payload the trailing space is removed by trimmed, which gives texts such as "c
    // @0".
    QString text = QStringLiteral("%1 @%2 ").arg(QChar(code)).arg(preambleBits);
    if (code == tilvaron::kCmdPacketAck || code == tilvaron::kCmdPacketModule)
        text += QStringLiteral("&%1 ").arg(param);
    text += QString::fromLatin1(payload.toHex(' ').toUpper());
    if (!checkOk)
        text += QStringLiteral(" !badcheck");
    return text.trimmed();
}
