#pragma once

#include <QStringView>
#include <QtGlobal>

#include <array>
#include <optional>

// Wire records and constants of the Tilvaron frame protocol. All multi-byte fields are
// little-endian on the wire; the records here hold decoded values.

// How one encoded DCC packet is framed for the device.
enum class PacketMode : int {
    Plain = 0,       // 'c'
    Star = 1,        // 'f'
    AckDetect = 2,   // 'a': the device watches the track for an acknowledgement
    ModuleQuery = 4, // 'm': the device answers with a module record
};

namespace tilvaron {

constexpr int kHeaderSize = 4;
constexpr int kRecordSize = 12;
constexpr int kButtonDataSize = 4;

// Simple command codes (sent with an empty body).
constexpr quint16 kCmdVersion = 'V';
constexpr quint16 kCmdFirmwareUpdate = 'W';
constexpr quint16 kCmdTrackOff = '0';
constexpr quint16 kCmdTrackOn = '~';

// Packet frame codes.
constexpr quint16 kCmdPacketPlain = 'c';
constexpr quint16 kCmdPacketStar = 'f';
constexpr quint16 kCmdPacketAck = 'a';
constexpr quint16 kCmdPacketModule = 'm';

// Fixed field of every acknowledgement-detection frame; its meaning is the firmware's.
constexpr quint16 kAckDetectFixed = 928;

// Reply tags.
constexpr quint16 kTagAck = 'a';
constexpr quint16 kTagButton = 'b';
constexpr quint16 kTagModule = 'r';
constexpr quint16 kTagVersion = 'v';

// Received frames other than the version reply are taken for frames up to this length: those
// of a tag the system does not know, and 'a', 'b' and 'r' frames longer than their record.
constexpr int kMaxUnknownFrameSize = 64;
// A version reply: the header, the fixed fields of the version block, then its text.
constexpr int kVersionFrameHeadSize = 16;

enum class FrameStart {
    Impossible, // no received frame begins like this: the first byte is noise
    Partial,    // could be the start of one; more bytes are needed to tell or to complete it
    Complete,   // a whole frame
};

// Whether the received bytes at p (available of them) begin a frame: a letter tag with a zero
// high byte and a length that fits the tag (16 to kMaxUnknownFrameSize for 'a' and 'r', 8 to
// kMaxUnknownFrameSize for 'b', 16 plus the text length for 'v', 4 to kMaxUnknownFrameSize for
// any other letter).
FrameStart frameStart(const char *p, qsizetype available);

// One group of a hexadecimal packet text: ASCII hexadecimal digits with whitespace around them
// and nothing else; no value when it does not read.
std::optional<uint> hexGroupValue(QStringView group);

inline quint16 readU16(const char *p)
{
    return quint16(quint8(p[0]) | (quint8(p[1]) << 8));
}

inline quint32 readU32(const char *p)
{
    return quint32(readU16(p)) | (quint32(readU16(p + 2)) << 16);
}

} // namespace tilvaron

// The 12 bytes behind the header of an 'a' reply.
struct AckRecord {
    quint16 currentMa = 0;  // acknowledgement current; 0 = no acknowledgement
    qint16 data = 0;        // reply data of a coach module (end mark)
    quint16 ackStartUs = 0;
    quint16 ackEndUs = 0;   // 0 when no end was seen
    quint16 reserved1 = 0;
    quint8 status = 0;      // 0 none, 1 acknowledged, 2 acknowledged with module data
    quint8 reserved2 = 0;

    // Decodes exactly kRecordSize bytes.
    static AckRecord fromBytes(const char *bytes);
};

// The 12 bytes behind the header of an 'r' reply; forwarded whole, never interpreted.
struct ModuleComRecord {
    std::array<quint8, tilvaron::kRecordSize> bytes{};

    static ModuleComRecord fromBytes(const char *bytes);
};
