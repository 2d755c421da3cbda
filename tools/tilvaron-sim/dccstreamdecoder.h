#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tilvaronsim {

// One DCC packet as a decoder on the track receives it; the error byte has been checked and removed.
struct DccPacket
{
    QByteArray bytes;     // address and instruction bytes
    int preambleBits = 0;
    int bitCount = 0;     // bits on the track, preamble and end bit included
    qint64 trackTimeUs = 0; // how long the bits take on the track

    bool operator==(const DccPacket &other) const { return bytes == other.bytes; }
};

struct DccDecodeResult
{
    std::optional<DccPacket> packet;
    QString error;        // why the stream was rejected, when packet is empty
};

// Reads the packed bit stream of a packet frame: u16 bit count, then the bits with the first
// one in the top bit of the first byte. It checks what a decoder on the track would check and
// what the packing promises, so an encoder fault shows up as a rejected stream instead of a
// packet that happens to work.
class DccStreamDecoder
{
public:
    // A decoder must not accept fewer than ten preamble bits.
    static constexpr int kMinPreambleBits = 10;
    // Address, instruction and error byte.
    static constexpr int kMinPacketBytes = 3;

    static DccDecodeResult decode(QByteArrayView packed);
};

} // namespace tilvaronsim
