// Command texts: every frame a command sends is decoded from the wire rules and checked against
// the text. The hexadecimal parser itself is taken as given here; its known answers are rows
// of the text-command tests.
#include "fuzzcomm.h"
#include "sentframe.h"
#include "taskexceptions.h"
#include "tilvaronevents.h"

#include <cctype>
#include <cstddef>
#include <cstdint>

namespace {

QStringList sendingTraces(const QStringList &traces)
{
    QStringList found;
    for (const QString &t : traces)
        if (t.startsWith(QStringLiteral("Posílám ")))
            found.append(t);
    return found;
}

// The '?' parameter: the packet text's first two characters as one hexadecimal number.
quint16 moduleParam(const QString &packetText)
{
    const QString digits = packetText.left(2).trimmed();
    bool ok = !digits.isEmpty();
    for (QChar c : digits)
        ok = ok && c.unicode() < 0x80 && std::isxdigit(c.unicode());
    return ok ? quint16(digits.toUInt(nullptr, 16)) : 0;
}

// What one command sent: its frames as they left, and the packet texts it traced.
class Recorder
{
public:
    explicit Recorder(FuzzComm &comm)
        : written(QObject::connect(&comm, &DeviceComm::writeDataRequest,
                                   [this](const QByteArray &frame) { frames.append(decodeSentFrame(frame)); }))
        , posted(QObject::connect(&comm, &DeviceComm::signalEvent, [this](const QSharedPointer<TilvaronEvent> &e) {
            if (auto *m = dynamic_cast<const TilvaronTextMessage *>(e.data()))
                traces.append(m->text);
        }))
    {
    }
    ~Recorder()
    {
        QObject::disconnect(written);
        QObject::disconnect(posted);
    }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    QList<SentFrame> frames;
    QStringList traces;

private:
    const QMetaObject::Connection written;
    const QMetaObject::Connection posted;
};

void checkPacket(const SentFrame &packet, const QString &text, const QStringList &traces)
{
    // Length fields, the fixed fields of an acknowledgement frame, preamble, start bits, end bit
    // and padding, then the check byte.
    FUZZ_CHECK(packet.wellFormed);
    FUZZ_CHECK(packet.checkOk);

    const QStringList sending = sendingTraces(traces);
    FUZZ_CHECK(sending.size() == 1);
    const QString packetText = sending.first().mid(8);
    // The packet text is the command's end; behind a token its trailing whitespace is trimmed.
    QString end = text;
    if (!end.endsWith(packetText)) {
        while (!end.isEmpty() && end.back().isSpace())
            end.chop(1);
    }
    FUZZ_CHECK(end.endsWith(packetText));
    FUZZ_CHECK(packet.payload == TilvaronComm::hexTextToBytes(packetText));
    const QString payloadTrace = QStringLiteral("\n{") + QString::fromLatin1(packet.payload.toHex(' ')) + QLatin1Char('}');
    FUZZ_CHECK(traces.contains(payloadTrace) || traces.contains(payloadTrace + QStringLiteral(" -> ")));

    // A mode only with its token, in front of the packet text.
    const QString tokens = end.left(end.size() - packetText.size());
    switch (packet.code) {
    case tilvaron::kCmdPacketAck:
        FUZZ_CHECK(tokens.contains(u'&') && packet.param > 0);
        break;
    case tilvaron::kCmdPacketModule:
        FUZZ_CHECK(tokens.contains(u'?'));
        FUZZ_CHECK(packet.param == moduleParam(packetText));
        break;
    case tilvaron::kCmdPacketStar:
        FUZZ_CHECK(tokens.contains(u'*'));
        break;
    default:
        FUZZ_CHECK(packet.code == tilvaron::kCmdPacketPlain);
        break;
    }
    if (!tokens.contains(u'@'))
        FUZZ_CHECK(packet.preambleBits == 12);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzComm &comm = FuzzComm::instance();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    bool refused = false;
    {
        Recorder sent(comm);
        try {
            comm.runTextCommand(text);
        } catch (const WrongParameterException &) {
            // A packet too long for its frame, or a parameter its field cannot hold.
            refused = true;
        }

        // Simple commands first, at most one packet and it last.
        qsizetype packets = 0;
        for (qsizetype i = 0; i < sent.frames.size(); ++i) {
            const SentFrame &f = sent.frames[i];
            if (f.isPacket) {
                ++packets;
                FUZZ_CHECK(i == sent.frames.size() - 1);
                checkPacket(f, text, sent.traces);
            } else {
                FUZZ_CHECK(f.isSimple() && (f.code == tilvaron::kCmdTrackOff || f.code == tilvaron::kCmdTrackOn));
                FUZZ_CHECK(text.contains(f.code == tilvaron::kCmdTrackOff ? u'_' : u'~'));
            }
        }
        FUZZ_CHECK(packets <= 1);
        if (refused) {
            FUZZ_CHECK(packets == 0);
            FUZZ_CHECK(text.contains(u'@') || text.contains(u'&'));
        }
        // No packet, no payload trace: a refused packet is not even encoded.
        if (packets == 0) {
            for (const QString &t : sent.traces)
                FUZZ_CHECK(!t.startsWith(QStringLiteral("\n{")));
        }
    }

    // Nothing stays behind for the next input.
    comm.settleWorker();
    comm.taskWorker.dropStaleReplies();
    return 0;
}
