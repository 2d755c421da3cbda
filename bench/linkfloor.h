#pragma once

// The physical floor of a run of device frames: what the link and the track take for them
// alone, with no host, no simulator and no other traffic.
#include "tilvaronsimulator.h"

#include <QByteArray>
#include <QList>

namespace linkfloor {

enum class Link { Serial, Usb };

constexpr qint64 kDccOneUs = 116;  // two halves of 58 us
constexpr qint64 kDccZeroUs = 200; // two halves of 100 us (nominal)
constexpr qint64 kAckWindowUs = tilvaronsim::TilvaronSimulator::kAckPulseUs; // an AckDetect packet is held this long
constexpr int kAckReplyBytes = 16;

inline double linkUs(Link link, qint64 bytes)
{
    return link == Link::Serial ? double(bytes) * 10.0 * 1e6 / 9600
                                : double(tilvaronsim::TilvaronSimulator::usbTimeUs(bytes));
}

// Track time of the packed stream behind a packet frame's header: every bit at its DCC length.
inline qint64 trackUs(const QByteArray &frame)
{
    if (frame.size() < 2)
        return 0;
    const quint16 code = quint8(frame[0]) | (quint8(frame[1]) << 8);
    const int streamAt = code == 'a' ? 10 : code == 'm' ? 6 : 4;
    if (frame.size() < streamAt + 2)
        return 0;
    const int bits = quint8(frame[streamAt]) | (quint8(frame[streamAt + 1]) << 8);
    qint64 us = 0;
    for (int i = 0; i < bits && streamAt + 2 + i / 8 < frame.size(); ++i)
        us += (quint8(frame[streamAt + 2 + i / 8]) >> (7 - i % 8)) & 1 ? kDccOneUs : kDccZeroUs;
    return us;
}

// Link times of the frames and their replies, and the track times of their packets.
inline double floorUs(const QList<QByteArray> &frames, Link link)
{
    double us = 0;
    for (const QByteArray &f : frames) {
        const bool ackDetect = f.size() >= 2 && f[0] == 'a' && f[1] == 0;
        us += linkUs(link, f.size()) + double(trackUs(f));
        if (ackDetect)
            us += kAckWindowUs + linkUs(link, kAckReplyBytes);
    }
    return us;
}

} // namespace linkfloor
