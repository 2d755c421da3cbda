// Command texts: a reference interpreter written from the command language predicts every
// trace, every frame and every queued wait of a text, and whether the text is refused. The
// frames that leave are decoded from the wire rules, and the packet bytes from the hexadecimal
// text by the reference's own reading, so that neither the encoder nor the project's hex parser
// checks itself.
#include "fuzzcomm.h"
#include "sentframe.h"
#include "taskexceptions.h"
#include "tilvaronevents.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

// What one frame must be, in SentFrame's terms.
struct ExpectedFrame {
    quint16 code = 0;
    bool isPacket = false;
    int preambleBits = 0;
    quint16 param = 0;
    QByteArray payload;
};

struct Expected {
    QStringList traces;
    QList<ExpectedFrame> frames;
    QList<int> waits;
    bool refused = false;
};

std::optional<int> hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return std::nullopt;
}

// Hexadecimal digits with whitespace around them; nothing when empty or not all digits.
std::optional<uint> hexNumber(QStringView text)
{
    while (!text.isEmpty() && text.front().isSpace())
        text = text.mid(1);
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;
    uint value = 0;
    for (QChar c : text) {
        const std::optional<int> d = hexDigit(c);
        if (!d)
            return std::nullopt;
        value = value * 16 + uint(*d);
    }
    return value;
}

// Groups of two characters (one at the end), whitespace between them skipped one character at
// a time; a group that does not read is left out.
QByteArray packetBytes(const QString &text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size();) {
        if (text[i].isSpace()) {
            ++i;
            continue;
        }
        if (const std::optional<uint> v = hexNumber(QStringView(text).mid(i, 2)))
            bytes.append(char(*v & 0xFF));
        i += 2;
    }
    return bytes;
}

// A decimal integer with an optional sign and whitespace around it, in the range of int;
// anything else is 0.
int number(QStringView text)
{
    while (!text.isEmpty() && text.front().isSpace())
        text = text.mid(1);
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return 0;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return 0;
        value = value * 10 + (c.unicode() - '0');
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return 0;
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return 0;
    return int(value);
}

QString trimmed(const QString &text)
{
    qsizetype from = 0, to = text.size();
    while (from < to && text[from].isSpace())
        ++from;
    while (to > from && text[to - 1].isSpace())
        --to;
    return text.mid(from, to - from);
}

QString spacedHex(const QByteArray &bytes)
{
    QString text;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += u' ';
        text += QStringLiteral("%1").arg(quint8(bytes[i]), 2, 16, QLatin1Char('0'));
    }
    return text;
}

Expected interpret(const QString &command)
{
    Expected e;
    int preambleBits = 12;
    int ackParam = 0;
    bool star = false;
    bool query = false;
    QString rest = command;
    for (;;) {
        if (rest.isEmpty())
            return e;
        const QChar c = rest[0];
        if (c == u'@' || c == u'&' || c == u'^') {
            rest = rest.mid(1);
            const qsizetype blank = rest.indexOf(u' ');
            const int n = number(blank < 0 ? QStringView(rest) : QStringView(rest).left(blank));
            if (c == u'@') {
                preambleBits = n;
            } else if (c == u'&') {
                ackParam = n;
            } else {
                e.traces.append(QStringLiteral("\nČekám ") + QString::number(n) + QStringLiteral(" ms"));
                e.waits.append(n);
            }
            if (blank < 0)
                return e;
            rest = trimmed(rest.mid(blank));
            if (blank > 0)
                continue;
            if (rest.isEmpty())
                return e;
            // A blank right behind the token: what follows is the packet, whatever it starts with.
        } else if (c == u'*' || c == u'?' || c == u'!') {
            star = star || c == u'*';
            query = query || c == u'?';
            rest = trimmed(rest.mid(1));
            continue;
        } else if (c == u'_' || c == u'~') {
            rest = trimmed(rest.mid(1));
            e.traces.append(c == u'_' ? QStringLiteral("\nVypínám DCC") : QStringLiteral("\nZapínám DCC"));
            ExpectedFrame simple;
            simple.code = c == u'_' ? '0' : '~';
            e.frames.append(simple);
            continue;
        }
        break;
    }

    // The packet: its parameter must fit the frame's 16-bit field.
    if (ackParam > 0xFFFF) {
        e.refused = true;
        return e;
    }
    e.traces.append(QStringLiteral("Posílám ") + rest);
    ExpectedFrame packet;
    packet.isPacket = true;
    packet.preambleBits = qMax(preambleBits, 0);
    packet.payload = packetBytes(rest);
    // Preamble, a start bit and 8 bits per byte (the check byte too), the end bit: a u16 count.
    if (qint64(packet.preambleBits) + 9 * (qint64(packet.payload.size()) + 1) + 1 > 0xFFFF) {
        e.refused = true;
        return e;
    }
    if (ackParam > 0) {
        packet.code = 'a';
        packet.param = quint16(ackParam);
    } else if (query) {
        packet.code = 'm';
        packet.param = quint16(hexNumber(QStringView(rest).left(2)).value_or(0));
    } else {
        packet.code = star ? 'f' : 'c';
    }
    e.traces.append(QStringLiteral("\n{") + spacedHex(packet.payload)
                    + (packet.param != 0 ? QStringLiteral("} -> ") : QStringLiteral("}")));
    e.frames.append(packet);
    return e;
}

// What one command did: its frames as they left, and the texts it posted.
class Recorder
{
public:
    explicit Recorder(FuzzComm &comm)
        : written(QObject::connect(&comm, &DeviceComm::writeDataRequest,
                                   [this](const QByteArray &frame) { frames.append(decodeSentFrame(frame)); }))
        , posted(QObject::connect(&comm, &DeviceComm::signalEvent, [this](const QSharedPointer<TilvaronEvent> &e) {
            auto *m = dynamic_cast<const TilvaronTextMessage *>(e.data());
            FUZZ_CHECK(m);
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

void checkFrame(const SentFrame &sent, const ExpectedFrame &expected)
{
    FUZZ_CHECK(sent.isPacket == expected.isPacket);
    FUZZ_CHECK(sent.code == expected.code);
    if (!expected.isPacket) {
        FUZZ_CHECK(sent.isSimple());
        return;
    }
    // Length fields, the fixed fields of an acknowledgement frame, start bits, end bit and
    // padding, then the check byte.
    FUZZ_CHECK(sent.wellFormed);
    FUZZ_CHECK(sent.checkOk);
    FUZZ_CHECK(sent.preambleBits == expected.preambleBits);
    FUZZ_CHECK(sent.param == expected.param);
    FUZZ_CHECK(sent.payload == expected.payload);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzComm &comm = FuzzComm::instance();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const Expected expected = interpret(text);

    bool refused = false;
    // Only a '^' queues a task; any other text runs without a thread switch.
    if (text.contains(u'^'))
        comm.holdWorker();
    {
        Recorder sent(comm);
        try {
            comm.runTextCommand(text);
        } catch (const WrongParameterException &) {
            refused = true;
        }

        FUZZ_CHECK(refused == expected.refused);
        FUZZ_CHECK(sent.traces == expected.traces);
        FUZZ_CHECK(sent.frames.size() == expected.frames.size());
        for (qsizetype i = 0; i < sent.frames.size(); ++i)
            checkFrame(sent.frames[i], expected.frames[i]);
    }
    FUZZ_CHECK(comm.takeQueuedWaits() == expected.waits);

    // Nothing stays behind for the next input.
    comm.taskWorker.dropStaleReplies();
    return 0;
}
