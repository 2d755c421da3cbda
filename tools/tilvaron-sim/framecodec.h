#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tilvaronsim {

// One frame the host sent to the device: its command code and the bytes behind the header.
struct DeviceFrame
{
    quint16 code = 0;
    QByteArray body;
    int wireSize() const { return 4 + int(body.size()); }
};

// Splits the byte stream the host writes into frames. The length field of host frames counts
// only what follows the 4-byte header.
class FrameReader
{
public:
    // The host's longest packet frame is a few dozen bytes; a longer length field, an unknown
    // code or a simple command with a body is taken for line noise and skipped byte by byte.
    static constexpr int kMaxBodySize = 1024;

    struct Result
    {
        enum Kind { NeedMore, Frame, Garbage };
        Kind kind = NeedMore;
        DeviceFrame frame;    // Kind Frame
        QByteArray garbage;   // Kind Garbage: bytes skipped to find a plausible header again
    };

    void append(QByteArrayView bytes) { m_buffer.append(bytes.data(), bytes.size()); }
    Result next();
    // Drops an incomplete frame (the host stopped in the middle of one); returns the bytes dropped.
    QByteArray discardPartial();
    bool hasPartial() const { return !m_buffer.isEmpty(); }

private:
    static bool plausibleHeader(quint16 code, quint16 length);

    QByteArray m_buffer;
};

// A frame the device sends: tag, then a length that counts the whole frame, header included.
QByteArray encodeReply(quint16 tag, QByteArrayView content);

// "a1 b2 ..." for logs.
QString hexText(QByteArrayView bytes);

} // namespace tilvaronsim
