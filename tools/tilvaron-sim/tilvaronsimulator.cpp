/*
 * Simulates the device's serial side. receive feeds incoming bytes into a frame reader and passes
 * each complete frame to handleFrame, which logs it, applies the unplug fault, acts on its code
 * and builds any reply. DCC streams go through deliverStream to the train, and schedule turns
 * replies into Transmissions, each carrying a delay in microseconds. m_busyUntilUs carries the
 * device's busy time from one frame to the next, so link and track time add up across frames.
 * Every received frame, sent reply and note passes through log, which feeds an optional sink and a
 * bounded history.
 */
#include "tilvaronsimulator.h"

#include "dccstreamdecoder.h"

namespace tilvaronsim {

namespace {

// This is the value expected in the first field of an acknowledgement-detection body. A different
// value is only noted, and the frame is still handled.
constexpr quint16 kAckDetectFixed = 928;

QString codeName(quint16 code)
{
    switch (code) {
    case FrameCode::VersionRequest: return QStringLiteral("version request");
    case FrameCode::FirmwareUpdate: return QStringLiteral("firmware-update request");
    case FrameCode::TrackOff: return QStringLiteral("track off");
    case FrameCode::TrackOn: return QStringLiteral("track on");
    case FrameCode::Plain: return QStringLiteral("packet");
    case FrameCode::Star: return QStringLiteral("packet (star)");
    case FrameCode::AckDetect: return QStringLiteral("packet with acknowledgement detection");
    case FrameCode::ModuleQuery: return QStringLiteral("module query");
    default: return QStringLiteral("code %1").arg(code);
    }
}

} // namespace

QString FrameLogEntry::toString() const
{
    // kind indexes this table directly, so Received, Sent and Note have to map to 0, 1 and 2 in
    // that order.
    static const char *const kinds[] = {"rx", "tx", "--"};
    // The time is right-aligned in eight columns, followed by the bytes in hex when there are any,
    // then the text.
    QString line = QStringLiteral("%1 ms %2 ").arg(timeMs, 8).arg(QLatin1String(kinds[kind]));
    if (!bytes.isEmpty())
        line += hexText(bytes) + QLatin1String(" | ");
    return line + text;
}

TilvaronSimulator::TilvaronSimulator(int coachCount)
    : m_train(std::make_unique<Train>(coachCount))
{
}

// A fresh Train is built from the count alone, so CVs, end marks and other coach settings of the
// old train are not carried over; only the magnet pace is.
void TilvaronSimulator::setCoachCount(int count)
{
    const auto pace = m_train->magnet().pace();
    m_train = std::make_unique<Train>(count);
    m_train->magnet().setPace(pace);
}

QList<Transmission> TilvaronSimulator::receive(QByteArrayView bytes)
{
    QList<Transmission> out;
    const qint64 t = now();
    // A half frame left longer than kPartialFrameTimeoutMs is discarded before new bytes arrive,
    // so it cannot merge with the start of the next frame.
    if (m_reader.hasPartial() && t - m_lastRxMs > kPartialFrameTimeoutMs)
        note(QStringLiteral("incomplete frame dropped after %1 ms: %2")
                 .arg(t - m_lastRxMs).arg(hexText(m_reader.discardPartial())));
    m_lastRxMs = t;
    // Once the device is unplugged, incoming bytes are swallowed, although the receive time above
    // is still updated.
    if (m_unplugged)
        return out;
    m_reader.append(bytes);
    for (;;) {
        const FrameReader::Result r = m_reader.next();
        if (r.kind == FrameReader::Result::NeedMore)
            break;
        if (r.kind == FrameReader::Result::Garbage) {
            note(QStringLiteral("skipped %1 bytes that start no frame: %2")
                     .arg(r.garbage.size()).arg(hexText(r.garbage)));
            continue;
        }
        handleFrame(r.frame, t, out);
        // Any frames after the one that unplugged the device stay unread in this chunk.
        if (m_unplugged)
            break;
    }
    return out;
}

void TilvaronSimulator::handleFrame(const DeviceFrame &frame, qint64 nowMs, QList<Transmission> &out)
{
    // Frames are numbered from 1 before the unplug check, so --unplug-after n matches the n-th
    // frame.
    const int number = ++m_framesReceived;
    // The log shows a rebuilt header, code and body length as little-endian 16-bit values,
    // followed by the body.
    QByteArray wire;
    appendLe16(wire, frame.code);
    appendLe16(wire, quint16(frame.body.size()));
    wire.append(frame.body);
    log(FrameLogEntry::Received, wire, QStringLiteral("#%1 %2").arg(number).arg(codeName(frame.code)), nowMs);

    if (m_faults.plan().unplugAfterFrame == number) {
        note(QStringLiteral("unplugged after frame #%1").arg(number));
        vanish(nowMs, out);
        return;
    }

    // Work starts at the later of now and the busy time. Example: at 1000 ms with the device busy
    // until 1,002,000 µs, the frame's link time is added to 1,002,000.
    qint64 startUs = qMax(nowMs * 1000, m_busyUntilUs) + linkTimeUs(frame.wireSize());
    qint64 trackUs = 0;
    QByteArray reply;
    const QByteArrayView body(frame.body);

    switch (frame.code) {
    case FrameCode::VersionRequest:
        reply = encodeReply(FrameCode::VersionReply, m_version.toBytes());
        break;
    case FrameCode::FirmwareUpdate: {
        // The device restarts into its DFU bootloader: its serial side goes away.
        note(QStringLiteral("firmware-update request: restarting into the DFU bootloader"));
        m_enteredBootloader = true;
        vanish(nowMs, out);
        return;
    }
    case FrameCode::TrackOff:
    case FrameCode::TrackOn:
        m_trackOn = frame.code == FrameCode::TrackOn;
        break;
    case FrameCode::Plain:
    case FrameCode::Star:
        // Plain and star frames get no reply; trackUs is set only if the stream decodes.
        deliverStream(body, false, nowMs, trackUs);
        break;
    case FrameCode::AckDetect: {
        // The reader guarantees the six bytes of fixed fields and param.
        const quint16 fixed = readLe16(body.data());
        const quint16 zero = readLe16(body.data() + 2);
        if (fixed != kAckDetectFixed || zero != 0)
            note(QStringLiteral("unusual fixed fields %1 %2 (expected %3 0)").arg(fixed).arg(zero).arg(kAckDetectFixed));
        const DecoderAnswer answer = deliverStream(body.sliced(6), true, nowMs, trackUs);
        reply = encodeReply(FrameCode::AckReply, recordOf(answer).toBytes());
        break;
    }
    case FrameCode::ModuleQuery: {
        // The record is the host's business only; it carries the answer in the acknowledgement layout.
        const DecoderAnswer answer = deliverStream(body.sliced(2), true, nowMs, trackUs);
        reply = encodeReply(FrameCode::ModuleReply, recordOf(answer).toBytes());
        break;
    }
    default:
        note(QStringLiteral("unknown frame code %1 ignored").arg(frame.code));
        break;
    }

    // Track time is added only when track pacing is on.
    if (m_pacing.track)
        startUs += trackUs;
    // Frames without a reply still advance the busy time, so the frames after them queue behind
    // it.
    m_busyUntilUs = startUs;
    if (!reply.isEmpty())
        schedule(reply, number, startUs, nowMs, out);
}

void TilvaronSimulator::vanish(qint64 nowMs, QList<Transmission> &out)
{
    m_unplugged = true;
    Transmission t;
    t.unplug = true;
    // The unplug waits until the work already accepted is done, and its delay is never negative.
    t.delayUs = qMax<qint64>(0, m_busyUntilUs - nowMs * 1000);
    out.append(t);
}

DecoderAnswer TilvaronSimulator::deliverStream(QByteArrayView stream, bool held, qint64 nowMs, qint64 &trackUs)
{
    // A malformed stream returns an empty answer and leaves trackUs at 0, so it costs no track
    // time.
    const DccDecodeResult decoded = DccStreamDecoder::decode(stream);
    if (!decoded.packet) {
        note(QStringLiteral("malformed DCC stream not sent to the track: %1").arg(decoded.error));
        return {};
    }
    const DccPacket &packet = *decoded.packet;
    // A held packet stays on the track for the acknowledgement window.
    trackUs = packet.trackTimeUs + (held ? kAckPulseUs : 0);
    const QString what = QStringLiteral("packet %1 (%2 preamble bits)")
                             .arg(hexText(packet.bytes)).arg(packet.preambleBits);
    if (!m_trackOn) {
        note(what + QLatin1String(": track is off, no decoder sees it"));
        return {};
    }
    // Only packets that reach a powered track are counted.
    ++m_packetsDelivered;
    QString change;
    // The fault plan travels along with the packet, and the train reports any change it made in
    // change.
    const DecoderAnswer answer = m_train->deliver(packet, held, nowMs, m_faults, change);
    QString text = what;
    if (!change.isEmpty())
        text += QLatin1String(": ") + change;
    if (held)
        text += answer.answered() ? QStringLiteral(", answered with status %1 data %2").arg(answer.status).arg(answer.data)
                                  : QStringLiteral(", no answer");
    note(text);
    return answer;
}

// Serial pacing takes precedence when both are set; with neither, the link takes no time.
qint64 TilvaronSimulator::linkTimeUs(qint64 bytes) const
{
    if (m_pacing.serial)
        return serialTimeUs(bytes);
    return m_pacing.usb ? usbTimeUs(bytes) : 0;
}

AckRecord TilvaronSimulator::recordOf(const DecoderAnswer &answer)
{
    AckRecord r;
    // An unanswered packet gives a default-constructed record.
    if (!answer.answered())
        return r;
    r.currentMa = answer.currentMa;
    r.data = answer.data;
    r.ackStartUs = kAckLatencyUs;
    r.ackEndUs = kAckLatencyUs + kAckPulseUs;
    r.status = answer.status;
    return r;
}

void TilvaronSimulator::schedule(const QByteArray &reply, int frameNumber, qint64 readyUs, qint64 nowMs,
                                 QList<Transmission> &out)
{
    // A dropped reply is only noted; the busy time already set in handleFrame stays.
    if (m_faults.dropReply(frameNumber)) {
        note(QStringLiteral("reply to frame #%1 dropped").arg(frameNumber));
        return;
    }
    const FaultPlan &plan = m_faults.plan();
    // The due time adds up readiness, the fixed reply delay, any late hold, and the link time of
    // the reply itself.
    qint64 dueUs = readyUs + std::chrono::microseconds(plan.replyDelay).count();
    if (const auto late = m_faults.lateReplyDelay(frameNumber); late.count() > 0) {
        ++m_lateReplies;
        dueUs += std::chrono::microseconds(late).count();
        note(QStringLiteral("reply to frame #%1 held back %2 ms").arg(frameNumber).arg(late.count()));
    }
    dueUs += linkTimeUs(reply.size());
    // The delay is relative to now. Example: ready at 1,003,000 µs at now = 1000 ms with no delays
    // or link time gives 3000 µs; a due time already past gives 0.
    qint64 delayUs = qMax<qint64>(0, dueUs - nowMs * 1000);

    // Noise goes out at the reply's own delay, and the reply is then pushed back by garbageGap.
    if (m_faults.garbageBefore(frameNumber) && !plan.garbage.isEmpty()) {
        out.append({plan.garbage, delayUs, false});
        log(FrameLogEntry::Note, plan.garbage, QStringLiteral("noise before the reply to frame #%1").arg(frameNumber),
            nowMs + delayUs / 1000);
        delayUs += std::chrono::microseconds(plan.garbageGap).count();
    }
    log(FrameLogEntry::Sent, reply, QStringLiteral("reply to frame #%1").arg(frameNumber), nowMs + delayUs / 1000);
    // A nine-byte reply goes out as 4 bytes and then 5 bytes, the second part splitGap later.
    if (plan.splitReplies && reply.size() > 1) {
        const qsizetype half = reply.size() / 2;
        out.append({reply.left(half), delayUs, false});
        out.append({reply.mid(half), delayUs + std::chrono::microseconds(plan.splitGap).count(), false});
    } else {
        out.append({reply, delayUs, false});
    }
}

void TilvaronSimulator::log(FrameLogEntry::Kind kind, const QByteArray &bytes, const QString &text, qint64 timeMs)
{
    // The sink sees every entry before it is stored, including those the bounded history later
    // drops.
    FrameLogEntry e{timeMs, kind, bytes, text};
    if (m_sink)
        m_sink(e);
    // The history keeps the newest kMaxLogEntries entries by dropping the oldest one first.
    if (m_log.size() >= kMaxLogEntries)
        m_log.removeFirst();
    m_log.append(std::move(e));
}

} // namespace tilvaronsim
