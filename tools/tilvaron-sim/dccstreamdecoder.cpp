/*
 * Turns a packed track bit stream back into one DCC packet, or rejects it with the reason for the
 * first check it fails. The checks run in this order: the bit count against the bytes present,
 * zero fill bits, the preamble of 1 bits and its minimum, a start or end bit after each data byte,
 * nothing after the end bit, the minimum byte count and the XOR error byte. Only a stream that
 * passes every check yields a packet, and its track time is summed bit by bit.
 */
#include "dccstreamdecoder.h"

#include "wirerecords.h"

namespace tilvaronsim {

namespace {

// A 1 is two halves of 58 us, a 0 two halves of 100 us.
constexpr qint64 kOneBitUs = 116;
constexpr qint64 kZeroBitUs = 200;

// Bits count from the top bit of the first byte, so index 9 is bit 6 of byte 1.
int bitAt(const char *bits, int index)
{
    return (quint8(bits[index / 8]) >> (7 - index % 8)) & 1;
}

DccDecodeResult reject(const QString &why)
{
    DccDecodeResult r;
    r.error = why;
    return r;
}

} // namespace

DccDecodeResult DccStreamDecoder::decode(QByteArrayView packed)
{
    if (packed.size() < 2)
        return reject(QStringLiteral("stream of %1 bytes has no bit count").arg(packed.size()));
    const int bitCount = readLe16(packed.data());
    const qsizetype needed = (bitCount + 7) / 8;
    const qsizetype present = packed.size() - 2;
    if (present != needed)
        return reject(QStringLiteral("bit count %1 needs %2 bytes, %3 present")
                          .arg(bitCount).arg(needed).arg(present));
    const char *bits = packed.data() + 2;
    if (bitCount % 8 != 0) {
        // With 13 bits, 13 % 8 = 5 bits of the last byte are used, so the mask is (1 << 3) - 1 =
        // 0x07 over the three low bits.
        const quint8 padMask = quint8((1u << (8 - bitCount % 8)) - 1);
        if (quint8(bits[needed - 1]) & padMask)
            return reject(QStringLiteral("fill bits behind bit %1 are not 0").arg(bitCount));
    }

    int pos = 0;
    // The preamble is the run of 1s before the first 0, and that 0 is the packet start bit.
    while (pos < bitCount && bitAt(bits, pos) == 1)
        ++pos;
    const int preamble = pos;
    if (pos == bitCount)
        return reject(QStringLiteral("no packet start bit in %1 bits").arg(bitCount));
    if (preamble < kMinPreambleBits)
        return reject(QStringLiteral("preamble of %1 bits, at least %2 needed")
                          .arg(preamble).arg(kMinPreambleBits));
    ++pos; // packet start bit

    QByteArray bytes;
    for (;;) {
        if (pos + 8 > bitCount)
            return reject(QStringLiteral("stream ends inside data byte %1").arg(bytes.size() + 1));
        quint8 value = 0;
        for (int i = 0; i < 8; ++i)
            value = quint8((value << 1) | bitAt(bits, pos + i));
        pos += 8;
        bytes.append(char(value));
        if (pos >= bitCount)
            return reject(QStringLiteral("no end bit after byte %1").arg(bytes.size()));
        if (bitAt(bits, pos++) == 1)
            break; // packet end bit; a 0 is the next data byte's start bit
    }
    if (pos != bitCount)
        return reject(QStringLiteral("%1 bits after the packet end bit").arg(bitCount - pos));
    if (bytes.size() < kMinPacketBytes)
        return reject(QStringLiteral("packet of %1 bytes, at least %2 needed")
                          .arg(bytes.size()).arg(kMinPacketBytes));
    // The XOR of all bytes, error byte included, is 0 exactly when the error byte equals the XOR
    // of the others; check ^ got recovers that expected value for the message.
    quint8 check = 0;
    for (char b : bytes)
        check ^= quint8(b);
    if (check != 0) {
        const quint8 got = quint8(bytes.back());
        return reject(QStringLiteral("error byte %1, the bytes before it give %2")
                          .arg(got, 2, 16, QLatin1Char('0'))
                          .arg(quint8(check ^ got), 2, 16, QLatin1Char('0')));
    }

    // A stream of 14 ones and 30 zeros takes 14 * 116 + 30 * 200 = 7624 us.
    qint64 us = 0;
    for (int i = 0; i < bitCount; ++i)
        us += bitAt(bits, i) ? kOneBitUs : kZeroBitUs;
    DccDecodeResult r;
    // The error byte is dropped, but the bit count and track time cover the whole stream.
    r.packet = DccPacket{bytes.left(bytes.size() - 1), preamble, bitCount, us};
    return r;
}

} // namespace tilvaronsim
