/*
 * Builds and reads the little-endian records of the device link. An 'a' reply is a 12-byte
 * AckRecord. A 'v' reply is a 12-byte version head followed by the text.
 */
#include "wirerecords.h"

namespace tilvaronsim {

void appendLe16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void appendLe32(QByteArray &out, quint32 value)
{
    appendLe16(out, quint16(value & 0xFFFF));
    appendLe16(out, quint16(value >> 16));
}

quint16 readLe16(const char *p)
{
    // The quint8 casts keep a negative char from sign-extending into the high byte.
    return quint16(quint8(p[0]) | (quint8(p[1]) << 8));
}

QByteArray AckRecord::toBytes() const
{
    QByteArray out;
    out.reserve(kSize);
    appendLe16(out, currentMa);
    appendLe16(out, quint16(data));
    appendLe16(out, ackStartUs);
    appendLe16(out, ackEndUs);
    // Bytes 8 and 9 are zero and byte 11 pads to kSize; fromBytes skips them.
    appendLe16(out, 0);
    out.append(char(status));
    out.append('\0');
    return out;
}

AckRecord AckRecord::fromBytes(const QByteArray &bytes)
{
    AckRecord r;
    // Anything shorter than kSize yields an all-zero record, which reads as no acknowledgement.
    if (bytes.size() < kSize)
        return r;
    const char *p = bytes.constData();
    r.currentMa = readLe16(p);
    r.data = qint16(readLe16(p + 2));
    r.ackStartUs = readLe16(p + 4);
    r.ackEndUs = readLe16(p + 6);
    r.status = quint8(p[10]);
    return r;
}

QByteArray FirmwareVersionBlock::toBytes() const
{
    const QByteArray body = text.left(kMaxTextLength);
    QByteArray out;
    out.reserve(kHeadSize + body.size());
    // Head layout: zero byte, major, minor, build time, two zero bytes, text length; 1+1+2+4+2+2 =
    // kHeadSize.
    out.append('\0');
    out.append(char(major));
    appendLe16(out, minor);
    appendLe32(out, buildTime);
    appendLe16(out, 0);
    appendLe16(out, quint16(body.size()));
    out.append(body);
    return out;
}

} // namespace tilvaronsim
