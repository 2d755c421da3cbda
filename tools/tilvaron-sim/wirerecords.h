#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tilvaronsim {

// Reply tags and command codes of the device link (low byte of the 16-bit tag).
namespace FrameCode {
constexpr quint16 VersionRequest = 'V';
constexpr quint16 FirmwareUpdate = 'W';
constexpr quint16 TrackOff = '0';
constexpr quint16 TrackOn = '~';
constexpr quint16 Plain = 'c';
constexpr quint16 Star = 'f';
constexpr quint16 AckDetect = 'a';
constexpr quint16 ModuleQuery = 'm';

constexpr quint16 AckReply = 'a';
constexpr quint16 ButtonReply = 'b';
constexpr quint16 ModuleReply = 'r';
constexpr quint16 VersionReply = 'v';
} // namespace FrameCode

// Acknowledgement result the device reports for one packet, as sent in an 'a' reply.
struct AckRecord
{
    static constexpr int kSize = 12;

    quint16 currentMa = 0;  // 0 = no acknowledgement seen
    qint16 data = 0;        // module data of a coach answer (its end mark)
    quint16 ackStartUs = 0;
    quint16 ackEndUs = 0;
    quint8 status = 0;      // 0 none, 1 acknowledgement, 2 acknowledgement with module data

    QByteArray toBytes() const;
    static AckRecord fromBytes(const QByteArray &bytes); // zeros for a short array
};

// Firmware version the device reports in its 'v' reply.
struct FirmwareVersionBlock
{
    static constexpr int kHeadSize = 12;
    // 2025-06-01 00:00:00 UTC: older than the image the application carries, so it offers an update.
    static constexpr quint32 kDefaultBuildTime = 1748736000;

    quint8 major = 1;
    quint16 minor = 0;
    quint32 buildTime = kDefaultBuildTime;
    QByteArray text = QByteArrayLiteral("1a2b3c4 Release - Simulated");

    // A 'v' frame counts its whole length in 16 bits, header and head included.
    static constexpr int kMaxTextLength = 0xFFFF - 4 - kHeadSize;

    // Head and text; a longer text is cut to kMaxTextLength.
    QByteArray toBytes() const;
};

void appendLe16(QByteArray &out, quint16 value);
void appendLe32(QByteArray &out, quint32 value);
quint16 readLe16(const char *p);

} // namespace tilvaronsim
