#pragma once

#include "faultplan.h"
#include "framecodec.h"
#include "train.h"
#include "wirerecords.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace tilvaronsim {

// Bytes the device sends back, and when.
struct Transmission
{
    QByteArray bytes;
    qint64 delayUs = 0;   // from the receive() call that produced it; transmissions stay in order
    bool unplug = false;  // the device vanishes here (bytes is empty)
};

// One line of the frame log: a frame in either direction, or a note on what the device did.
struct FrameLogEntry
{
    enum Kind { Received, Sent, Note };

    qint64 timeMs = 0;
    Kind kind = Note;
    QByteArray bytes;     // the whole frame, header included (empty for notes)
    QString text;

    QString toString() const;
};

// Emulated link and track times, off by default so that tests run fast.
struct LinkPacing
{
    bool serial = false;  // 9600 baud 8N1: ten bit times per byte, both ways
    bool track = false;   // each packet takes its DCC bit time, a held one also the acknowledgement window
    // The device as the USB CDC port it is, whose baud rate need not limit the transfer: bytes
    // at full-speed USB (12 Mbit/s), both ways. serial wins when both are set.
    bool usb = false;

    // The two models a run can be started with: the worst case of the serial line, and the
    // USB-native link; both with the track times.
    static LinkPacing serialModel() { return {true, true, false}; }
    static LinkPacing usbModel() { return {false, true, true}; }
};

// The programming device with its track, in process and deterministic: feed it the bytes the
// host writes, get back the bytes it answers. Not thread-safe; PtyServer serialises access.
//
//     TilvaronSimulator sim(4);                         // locomotive and 4 coaches
//     sim.train().coach(0).setEndMark(-1);
//     sim.train().coach(2).memory().setCv(46, 0x12);    // CV47 of the third coach
//     QList<Transmission> out = sim.receive(frameBytes);
//     sim.advance(1000);                                // manual clock: the magnet moves on
//     sim.train().coach(1).consistId(), .memory().cv(), .memory().textId()   // after a write
class TilvaronSimulator
{
public:
    // An incomplete frame older than this is dropped when the next bytes come.
    static constexpr qint64 kPartialFrameTimeoutMs = 500;
    static constexpr int kMaxLogEntries = 20000;
    static constexpr quint16 kAckLatencyUs = 350;
    static constexpr quint16 kAckPulseUs = 6000;

    using Clock = std::function<qint64()>;   // milliseconds, never going back
    using LogSink = std::function<void(const FrameLogEntry &)>;

    explicit TilvaronSimulator(int coachCount = 3);

    QList<Transmission> receive(QByteArrayView bytes);

    // Time: a manual clock starting at 0 unless another clock is set.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void advance(qint64 ms) { m_manualMs += ms; }
    qint64 now() const { return m_clock ? m_clock() : m_manualMs; }

    Train &train() { return *m_train; }
    const Train &train() const { return *m_train; }
    // A fresh train with default decoders; the magnet keeps its pace.
    void setCoachCount(int count);

    FirmwareVersionBlock &firmwareVersion() { return m_version; }
    const FirmwareVersionBlock &firmwareVersion() const { return m_version; }
    bool trackOn() const { return m_trackOn; }

    void setFaults(const FaultPlan &plan) { m_faults.setPlan(plan); }
    const FaultPlan &faults() const { return m_faults.plan(); }
    void setPacing(LinkPacing pacing) { m_pacing = pacing; }
    LinkPacing pacing() const { return m_pacing; }

    int framesReceived() const { return m_framesReceived; }
    int packetsDelivered() const { return m_packetsDelivered; }
    int lateReplies() const { return m_lateReplies; }
    bool unplugged() const { return m_unplugged; }
    // Unplugged by the firmware-update request: the device went on as its DFU bootloader.
    bool enteredBootloader() const { return m_enteredBootloader; }

    // The newest kMaxLogEntries entries.
    const QList<FrameLogEntry> &frameLog() const { return m_log; }
    void clearFrameLog() { m_log.clear(); }
    // Gets every entry as it is made (the executable writes them to stderr or a file).
    void setLogSink(LogSink sink) { m_sink = std::move(sink); }

    // Serial time of a number of bytes at 9600 baud 8N1.
    static qint64 serialTimeUs(qint64 bytes) { return bytes * 10 * 1'000'000 / 9600; }
    // Time of a number of bytes at full-speed USB, 12 bits per microsecond.
    static qint64 usbTimeUs(qint64 bytes) { return (bytes * 8 + 11) / 12; }
    // What the link adds for a number of bytes under the pacing set.
    qint64 linkTimeUs(qint64 bytes) const;

private:
    void handleFrame(const DeviceFrame &frame, qint64 nowMs, QList<Transmission> &out);
    // The serial side goes, once the frames in progress are out.
    void vanish(qint64 nowMs, QList<Transmission> &out);
    DecoderAnswer deliverStream(QByteArrayView stream, bool held, qint64 nowMs, qint64 &trackUs);
    static AckRecord recordOf(const DecoderAnswer &answer);
    void schedule(const QByteArray &reply, int frameNumber, qint64 readyUs, qint64 nowMs,
                  QList<Transmission> &out);
    void log(FrameLogEntry::Kind kind, const QByteArray &bytes, const QString &text, qint64 timeMs);
    void note(const QString &text) { log(FrameLogEntry::Note, {}, text, now()); }

    std::unique_ptr<Train> m_train;
    FirmwareVersionBlock m_version;
    FaultInjector m_faults;
    LinkPacing m_pacing;
    FrameReader m_reader;
    Clock m_clock;
    qint64 m_manualMs = 0;
    qint64 m_lastRxMs = 0;
    qint64 m_busyUntilUs = 0;   // the device works one frame after the other
    bool m_trackOn = true;      // the host never switches it on itself
    bool m_unplugged = false;
    bool m_enteredBootloader = false;
    int m_framesReceived = 0;
    int m_packetsDelivered = 0;
    int m_lateReplies = 0;
    QList<FrameLogEntry> m_log;
    LogSink m_sink;
};

} // namespace tilvaronsim
