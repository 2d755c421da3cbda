// Received bytes: frame splitting across reads and silences, and the decoding of every reply.
//
// An input is a series of reads, each a control byte (low 7 bits: length; top bit: the device
// stays silent after it) and that many bytes. Each read is appended as the link appends it and
// each silence fires the partial-frame timer. A reference splitter written from the frame table
// is the oracle: frames, buffer and events must be what it predicts, whatever the read
// boundaries between two silences.
#include "backend.h"
#include "embeddedfirmware.h"
#include "fuzzcomm.h"
#include "tilvaronevents.h"

#include <QDateTime>
#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {

using tilvaron::readU16;
using tilvaron::readU32;

enum class Start { Noise, More, Whole };

// The frame table: a letter tag with a zero high byte; 'a' and 'r' 16 to 64 bytes, 'b' 8 to 64,
// 'v' 16 plus the text length that stands at its offset 14, any other letter 4 to 64.
Start referenceStart(const QByteArray &b)
{
    const qsizetype n = b.size();
    if (n < 1)
        return Start::More;
    const char tag = b[0];
    if (!((tag >= 'a' && tag <= 'z') || (tag >= 'A' && tag <= 'Z')))
        return Start::Noise;
    if (n < 2)
        return Start::More;
    if (b[1] != 0)
        return Start::Noise;
    if (n < 4)
        return Start::More;
    const int length = readU16(b.constData() + 2);
    bool fits;
    if (tag == 'a' || tag == 'r')
        fits = length >= 16 && length <= 64;
    else if (tag == 'b')
        fits = length >= 8 && length <= 64;
    else if (tag == 'v')
        fits = length >= 16 && (n < 16 || readU16(b.constData() + 14) == length - 16);
    else
        fits = length >= 4 && length <= 64;
    if (!fits)
        return Start::Noise;
    return n < length ? Start::More : Start::Whole;
}

quint32 imageBuildTime()
{
    QFile image(QStringLiteral(":/binaries/Tilvaron.bin"));
    FUZZ_CHECK(image.open(QIODevice::ReadOnly));
    const QByteArray head = image.read(192 + 12);
    FUZZ_CHECK(head.size() == 192 + 12);
    return readU32(head.constData() + 192 + 4);
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// What the link must post for each frame, in the form events() gives them.
class Reference
{
public:
    explicit Reference(quint32 imageTime) : imageTime(imageTime) {}

    QByteArray buffer;
    QList<QByteArray> frames;
    QStringList events;
    // Per frame, the bytes behind its header as the buffer held them: the receive trace shows
    // them all. Kept as bytes, since the texts grow with the buffer.
    QList<QByteArray> traced;
    int permits = 0;

    void receive(const QByteArray &bytes)
    {
        buffer += bytes;
        split();
    }

    void silence()
    {
        if (buffer.isEmpty())
            return;
        buffer.remove(0, 1);
        split();
    }

private:
    void split()
    {
        for (;;) {
            const Start start = referenceStart(buffer);
            if (start == Start::More)
                return;
            if (start == Start::Noise) {
                buffer.remove(0, 1);
                continue;
            }
            const int length = readU16(buffer.constData() + 2);
            const QByteArray frame = buffer.left(length);
            expect(frame);
            frames.append(frame);
            buffer.remove(0, length);
        }
    }

    void expect(const QByteArray &frame)
    {
        const char *p = frame.constData();
        events.append(QStringLiteral("3:Přijímám tag %1, délka %2, data ").arg(readU16(p)).arg(readU16(p + 2)));
        traced.append(buffer.mid(4));
        switch (p[0]) {
        case 'a': {
            const quint16 current = readU16(p + 4);
            events.append(current == 0 ? QStringLiteral("ack NACK")
                                       : QStringLiteral("ack %1 mA%2").arg(current).arg(readU16(p + 10) == 0 ? " ?" : ""));
            ++permits;
            break;
        }
        case 'b':
            events.append(QStringLiteral("button %1").arg(readU32(p + 4), 8, 16, QLatin1Char('0')));
            break;
        case 'r':
            events.append(QStringLiteral("module ") + hex(frame.mid(4, 12)));
            ++permits;
            break;
        case 'v': {
            const QByteArray raw = frame.mid(16);
            const qsizetype nul = raw.indexOf('\0');
            const QString text = QString::fromUtf8(nul < 0 ? raw : raw.left(nul));
            const qsizetype blank = text.indexOf(u' ');
            const quint32 buildTime = readU32(p + 8);
            const QString built =
                QDateTime::fromSecsSinceEpoch(buildTime, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            events.append(QStringLiteral("connection 2 Tilvaron FW Version %1.%2 built on %3 | %4 / %5")
                              .arg(quint8(p[5]))
                              .arg(readU16(p + 6))
                              .arg(built, blank < 0 ? text : text.left(blank), blank < 0 ? QString() : text.mid(blank + 1)));
            if (imageTime > buildTime && updateOffered())
                events.append(QStringLiteral("outdated ") + text.section(QLatin1Char('\n'), 0, 0));
            break;
        }
        default:
            break;
        }
    }

    const quint32 imageTime;

    // A placeholder image is offered only where no real device can be reached.
    static bool updateOffered()
    {
        const platform::Backend *system = platform::existingBackend();
        return embeddedfirmware::mayBeWritten(embeddedfirmware::isPlaceholder(), system && system->reachesRealDevices());
    }
};

// The events the link posted, in the reference's form.
class EventLog
{
public:
    explicit EventLog(FuzzComm &comm)
        : posted(QObject::connect(&comm, &DeviceComm::signalEvent,
                                  [this](const QSharedPointer<TilvaronEvent> &e) { add(*e); }))
        , outdated(QObject::connect(&comm, &DeviceComm::obsoleteFw, [this](const QString &question) {
            // The device's text begins behind the fourth line break.
            events.append(QStringLiteral("outdated ") + question.section(QLatin1Char('\n'), 4, 4));
        }))
    {
    }
    ~EventLog()
    {
        QObject::disconnect(posted);
        QObject::disconnect(outdated);
    }
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    QStringList events;
    // Each receive trace whole (shared, not copied) and where its data part begins.
    QList<std::pair<QString, qsizetype>> traced;

private:
    const QMetaObject::Connection posted;
    const QMetaObject::Connection outdated;

    void add(const TilvaronEvent &e)
    {
        if (auto *m = dynamic_cast<const TilvaronTextMessage *>(&e)) {
            if (m->level == 3) {
                const qsizetype data = m->text.indexOf(QStringLiteral(", data ")) + 7;
                FUZZ_CHECK(data >= 7);
                events.append(QStringLiteral("3:") + m->text.left(data));
                traced.append({m->text, data});
            } else if (m->text == QLatin1String("NACK")) {
                events.append(QStringLiteral("ack NACK"));
            } else {
                FUZZ_CHECK(m->level == 1 && m->text.startsWith(QLatin1String("ACK (")));
                events.append(QStringLiteral("ack ") + m->text.section(QLatin1Char(' '), 1, 2).mid(1).chopped(1)
                              + (m->text.contains(QStringLiteral("délka ? ms")) ? QStringLiteral(" ?") : QString()));
            }
        } else if (auto *b = dynamic_cast<const TilvaronBtnPressed *>(&e)) {
            events.append(QStringLiteral("button %1").arg(b->buttonData, 8, 16, QLatin1Char('0')));
        } else if (auto *r = dynamic_cast<const TilvaronModuleCom *>(&e)) {
            events.append(QStringLiteral("module ")
                          + hex(QByteArray(reinterpret_cast<const char *>(r->record.bytes.data()), int(r->record.bytes.size()))));
        } else if (auto *c = dynamic_cast<const TilvaronConnection *>(&e)) {
            events.append(QStringLiteral("connection %1 %2 / %3").arg(c->state).arg(c->firmwareText, c->firmwareDescription));
        } else {
            events.append(QStringLiteral("unexpected event"));
        }
    }
};

// The record the worker holds must be the last 'a' frame's, field by field.
void checkAckRecord(const AckRecord &r, const QByteArray &frame)
{
    const char *p = frame.constData() + 4;
    FUZZ_CHECK(r.currentMa == readU16(p));
    FUZZ_CHECK(r.data == qint16(readU16(p + 2)));
    FUZZ_CHECK(r.ackStartUs == readU16(p + 4));
    FUZZ_CHECK(r.ackEndUs == readU16(p + 6));
    FUZZ_CHECK(r.status == quint8(p[10]));
}

void checkAfterRead(const FuzzComm &comm, const Reference &reference)
{
    // Empty, or the start of one frame still on its way, with the timer running exactly then.
    FUZZ_CHECK(comm.buffered() == reference.buffer);
    FUZZ_CHECK(comm.buffered().isEmpty() || referenceStart(comm.buffered()) == Start::More);
    FUZZ_CHECK(comm.partialFrameTimerRuns() == !comm.buffered().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzComm &comm = FuzzComm::instance();
    static const quint32 imageTime = imageBuildTime();

    EventLog log(comm);
    Reference reference(imageTime);
    comm.decoded.clear();

    size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        const size_t length = std::min<size_t>(control & 0x7F, size - at);
        // An exact-size copy: a read past the received bytes is caught by the address sanitizer.
        const QByteArray read(reinterpret_cast<const char *>(data + at), qsizetype(length));
        at += length;
        comm.receive(read);
        reference.receive(read);
        checkAfterRead(comm, reference);
        if (control & 0x80) {
            comm.silence();
            reference.silence();
            checkAfterRead(comm, reference);
        }
    }
    // The device falls silent for good: nothing may stay for the next input.
    while (!reference.buffer.isEmpty() || comm.partialFrameTimerRuns()) {
        comm.silence();
        reference.silence();
        checkAfterRead(comm, reference);
    }

    FUZZ_CHECK(comm.decoded == reference.frames);
    FUZZ_CHECK(log.events == reference.events);
    FUZZ_CHECK(log.traced.size() == reference.traced.size());
    for (qsizetype i = 0; i < reference.traced.size(); ++i) {
        const auto &[text, data] = log.traced[i];
        FUZZ_CHECK(QStringView(text).mid(data) == QLatin1StringView(reference.traced[i].toHex()));
    }
    FUZZ_CHECK(comm.taskWorker.pendingReplies() == reference.permits);
    for (qsizetype i = reference.frames.size() - 1; i >= 0; --i) {
        if (reference.frames[i][0] == 'a') {
            checkAckRecord(comm.taskWorker.lastAckRecord(), reference.frames[i]);
            break;
        }
    }

    comm.taskWorker.dropStaleReplies();
    return 0;
}
