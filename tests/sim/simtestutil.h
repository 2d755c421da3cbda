#pragma once

// Host-side helpers for the simulator tests: build the frames the application sends and split
// the device's replies. The packing is checked against the worked example frames in
// tst_dccstreamdecoder, so the tests do not rest on it blindly.

#include "tilvaronsimulator.h"

#include <QByteArray>
#include <QList>

namespace simtest {

inline QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// Bits of one packet: preamble, then 0 + byte for each byte and the XOR byte, then the end bit.
inline QList<int> packetBits(const QByteArray &payload, int preamble)
{
    QByteArray bytes = payload;
    char x = 0;
    for (char b : payload)
        x ^= b;
    bytes.append(x);
    QList<int> bits(preamble, 1);
    for (char b : bytes) {
        bits.append(0);
        for (int i = 7; i >= 0; --i)
            bits.append((quint8(b) >> i) & 1);
    }
    bits.append(1);
    return bits;
}

inline QByteArray packBits(const QList<int> &bits)
{
    QByteArray out;
    tilvaronsim::appendLe16(out, quint16(bits.size()));
    QByteArray data((bits.size() + 7) / 8, '\0');
    for (int i = 0; i < bits.size(); ++i) {
        if (bits.at(i))
            data[i / 8] = char(quint8(data.at(i / 8)) | (0x80 >> (i % 8)));
    }
    return out + data;
}

inline QByteArray packStream(const QByteArray &payload, int preamble = 12)
{
    return packBits(packetBits(payload, preamble));
}

inline QByteArray header(quint16 code, int length)
{
    QByteArray out;
    tilvaronsim::appendLe16(out, code);
    tilvaronsim::appendLe16(out, quint16(length));
    return out;
}

// A coach command: address byte(s), 0x1A, op, index, arg.
inline QByteArray kyr(int op, int index, int arg, const QByteArray &address = QByteArray(1, '\0'))
{
    return address + char(0x1A) + char(op) + char(index) + char(arg);
}

inline QByteArray simpleCommand(char code) { return header(quint8(code), 0); }

inline QByteArray plainFrame(const QByteArray &payload, int preamble = 12)
{
    const QByteArray s = packStream(payload, preamble);
    return header('c', s.size()) + s;
}

inline QByteArray ackFrameOfStream(const QByteArray &stream, quint16 param = 12000)
{
    QByteArray f = header('a', stream.size() + 6);
    tilvaronsim::appendLe16(f, 928);
    tilvaronsim::appendLe16(f, 0);
    tilvaronsim::appendLe16(f, param);
    return f + stream;
}

inline QByteArray ackFrame(const QByteArray &payload, quint16 param = 12000, int preamble = 12)
{
    return ackFrameOfStream(packStream(payload, preamble), param);
}

inline QByteArray moduleFrame(const QByteArray &payload, quint16 param, int preamble = 12)
{
    const QByteArray s = packStream(payload, preamble);
    QByteArray f = header('m', s.size() + 2);
    tilvaronsim::appendLe16(f, param);
    return f + s;
}

inline QByteArray joined(const QList<tilvaronsim::Transmission> &out)
{
    QByteArray all;
    for (const auto &t : out)
        all += t.bytes;
    return all;
}

struct Reply
{
    char tag = 0;
    QByteArray content;
};

// Splits device frames (length counts the header); an incomplete tail shows as tag 0.
inline QList<Reply> splitReplies(QByteArray bytes)
{
    QList<Reply> replies;
    while (bytes.size() >= 4) {
        const int length = tilvaronsim::readLe16(bytes.constData() + 2);
        if (length < 4 || length > bytes.size()) {
            replies.append({0, bytes});
            return replies;
        }
        replies.append({char(bytes.at(0)), bytes.mid(4, length - 4)});
        bytes.remove(0, length);
    }
    if (!bytes.isEmpty())
        replies.append({0, bytes});
    return replies;
}

// The one 'a' reply to a frame; QFAIL-style checks are left to the caller via ok.
inline tilvaronsim::AckRecord ackOf(const QList<tilvaronsim::Transmission> &out, bool *ok = nullptr)
{
    const QList<Reply> r = splitReplies(joined(out));
    const bool good = r.size() == 1 && r.first().tag == 'a' && r.first().content.size() == tilvaronsim::AckRecord::kSize;
    if (ok)
        *ok = good;
    return good ? tilvaronsim::AckRecord::fromBytes(r.first().content) : tilvaronsim::AckRecord{};
}

} // namespace simtest
