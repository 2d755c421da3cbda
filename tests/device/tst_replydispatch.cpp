/*
 * Drives the reply decoder of TilvaronComm one frame at a time. It checks what the decoder emits,
 * what reaches the task worker and how many buffer bytes it removes. DecodingComm either loads
 * bytes straight into the receive buffer and calls the complete-frame handler, or feeds them
 * through the frame splitter. It keeps every emitted event, so traces, button presses and module
 * records can be picked out by type. ackFrame builds 16-byte replies field by field, and longer or
 * truncated frames are derived from it to test length handling.
 */
#include "messagelog.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QTest>

namespace {

// Exposes the decoder of one frame at the front of the receive buffer.
class DecodingComm : public TilvaronComm
{
public:
    // Events come in through a connection on the object itself, so those emitted on the test
    // thread are appended before the emitting call returns.
    DecodingComm() : TilvaronComm(nullptr)
    {
        connect(this, &DeviceComm::signalEvent, this, [this](QSharedPointer<TilvaronEvent> e) { events.append(e); });
    }

    // One receive notification through the frame splitter.
    void receive(const QByteArray &bytes) { appendReceived(bytes); }

    // Decodes the frame at the front of bytes; returns what is left in the buffer.
    QByteArray decode(const QByteArray &bytes)
    {
        // Replaces the whole buffer, so each call decodes exactly the given bytes. Whatever
        // onDataReceived does not remove comes back, such as a second frame.
        rxBuffer = bytes;
        onDataReceived(true);
        return rxBuffer;
    }

    // Filters by dynamic type and keeps event order. The pointers stay valid while events holds
    // the shared pointers.
    template<typename T>
    QList<const T *> eventsOf() const
    {
        QList<const T *> found;
        for (const auto &e : events)
            if (auto *t = dynamic_cast<const T *>(e.data()))
                found.append(t);
        return found;
    }

    QStringList traces() const
    {
        QStringList texts;
        for (auto *t : eventsOf<TilvaronTextMessage>())
            texts.append(t->text);
        return texts;
    }

    using TilvaronComm::isOwnDevice;
    QList<QSharedPointer<TilvaronEvent>> events;
};

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// All fields are little-endian 16-bit words: current, signed data, ack start and ack end, then a
// zero word. Status and a zero byte follow, giving 16 bytes to match the header's length.
QByteArray ackFrame(quint16 currentMa, qint16 data, quint16 startUs, quint16 endUs, quint8 status)
{
    QByteArray f = hex("61 00 10 00");
    auto u16 = [&](quint16 v) { f.append(char(v & 0xFF)).append(char(v >> 8)); };
    u16(currentMa);
    u16(quint16(data));
    u16(startUs);
    u16(endUs);
    u16(0);
    f.append(char(status)).append('\0');
    return f;
}

} // namespace

// Each reply frame is traced, handed on and removed exactly; none is read past its end.
class TestReplyDispatch : public QObject
{
    Q_OBJECT

private slots:
    void ackTrace_data();
    void ackTrace();
    void ackRecordReachesWorker();
    void receiveTraceShowsFollowingFrames();
    void buttonAndModuleFrames();
    void longerFramesOfAKnownTag_data();
    void longerFramesOfAKnownTag();
    void shortFramesAreDropped_data();
    void shortFramesAreDropped();
    void unknownTag();
    void isOwnDevice_data();
    void isOwnDevice();
};

void TestReplyDispatch::ackTrace_data()
{
    QTest::addColumn<int>("currentMa");
    QTest::addColumn<int>("startUs");
    QTest::addColumn<int>("endUs");
    QTest::addColumn<QString>("trace");

    // Trace: the length is (6300 - 350) / 1000 = 5.95 ms and the latency is 350 / 1000 = 0.35 ms.
    // An end of 0 prints ?, and a zero current replaces the whole text with NACK.
    QTest::newRow("worked example") << 62 << 350 << 6300 << "ACK (62 mA, délka 5.95 ms, latence 0.35 ms)";
    QTest::newRow("no end seen") << 40 << 1200 << 0 << "ACK (40 mA, délka ? ms, latence 1.2 ms)";
    // The length is end minus start with no check, so 1000 - 6000 gives -5 ms.
    QTest::newRow("end before start is negative") << 5 << 6000 << 1000 << "ACK (5 mA, délka -5 ms, latence 6 ms)";
    QTest::newRow("six significant digits") << 1 << 1 << 65535 << "ACK (1 mA, délka 65.534 ms, latence 0.001 ms)";
    QTest::newRow("whole milliseconds") << 100 << 0 << 7000 << "ACK (100 mA, délka 7 ms, latence 0 ms)";
    QTest::newRow("no acknowledgement") << 0 << 350 << 6300 << "NACK";
}

void TestReplyDispatch::ackTrace()
{
    QFETCH(int, currentMa);
    QFETCH(int, startUs);
    QFETCH(int, endUs);
    QFETCH(QString, trace);

    // Number forms must not follow the user's locale.
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    DecodingComm comm;
    MessageLog log;
    // Tag 97 is 'a', and the decoder must remove all 16 bytes, so nothing is left.
    QVERIFY(comm.decode(ackFrame(quint16(currentMa), 0, quint16(startUs), quint16(endUs), 1)).isEmpty());
    // The default is restored before any comparison can fail and return early, so the Czech locale
    // does not leak into later rows.
    QLocale::setDefault(QLocale::c());

    const QStringList traces = comm.traces();
    QCOMPARE(traces.size(), 2);
    QVERIFY(traces[0].startsWith("Přijímám tag 97, délka 16, data "));
    QCOMPARE(traces[1], trace);
    QCOMPARE(comm.eventsOf<TilvaronTextMessage>()[1]->level, 1);
    QCOMPARE(log.count("NACK"), currentMa == 0 ? 1 : 0);
}

void TestReplyDispatch::ackRecordReachesWorker()
{
    DecodingComm comm;
    // data -2 travels as FE FF and must come back signed.
    comm.decode(ackFrame(62, -2, 350, 6300, 2));
    QCOMPARE(comm.taskWorker.pendingReplies(), 1);
    const AckRecord r = comm.taskWorker.lastAckRecord();
    QCOMPARE(r.currentMa, quint16(62));
    QCOMPARE(r.data, qint16(-2));
    QCOMPARE(r.ackStartUs, quint16(350));
    QCOMPARE(r.ackEndUs, quint16(6300));
    QCOMPARE(r.status, quint8(2));

    // A no-acknowledgement record is handed over too: the tasks decide.
    comm.decode(ackFrame(0, 0, 0, 0, 0));
    QCOMPARE(comm.taskWorker.pendingReplies(), 2);
}

void TestReplyDispatch::receiveTraceShowsFollowingFrames()
{
    DecodingComm comm;
    const QByteArray first = hex("62 00 08 00 01 02 03 04");
    const QByteArray second = hex("62 00 08 00 0a 0b 0c 0d");
    // Only the front frame is decoded; the second stays in the buffer for the next call.
    QCOMPARE(comm.decode(first + second), second);
    // The receive trace's data runs from the first payload byte to the buffer's end, so the
    // following frame's bytes 62 00 08 00 ... appear after 01020304.
    QCOMPARE(comm.traces().first(), QString("Přijímám tag 98, délka 8, data 01020304620008000a0b0c0d"));
    QCOMPARE(comm.eventsOf<TilvaronTextMessage>().first()->level, 3);
}

void TestReplyDispatch::buttonAndModuleFrames()
{
    DecodingComm comm;
    // Button data is a little-endian 32-bit word: D4 C3 B2 A1 reads as A1B2C3D4.
    comm.decode(hex("62 00 08 00 D4 C3 B2 A1"));
    QCOMPARE(comm.eventsOf<TilvaronBtnPressed>().size(), 1);
    QCOMPARE(comm.eventsOf<TilvaronBtnPressed>()[0]->buttonData, 0xA1B2C3D4u);

    const QByteArray record = hex("00 11 22 33 44 55 66 77 88 99 AA BB");
    // The 12 bytes after the header are copied as the module record. Module replies, unlike button
    // presses, go to the task worker.
    QVERIFY(comm.decode(hex("72 00 10 00") + record).isEmpty());
    QCOMPARE(comm.eventsOf<TilvaronModuleCom>().size(), 1);
    const auto &bytes = comm.eventsOf<TilvaronModuleCom>()[0]->record.bytes;
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes.data()), 12), record);
    QCOMPARE(comm.taskWorker.pendingReplies(), 1);
}

void TestReplyDispatch::longerFramesOfAKnownTag_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("length");

    const QByteArray ack = ackFrame(62, -2, 350, 6300, 2);
    const QByteArray button = hex("62 00 08 00 D4 C3 B2 A1");
    const QByteArray module = hex("72 00 10 00 00 11 22 33 44 55 66 77 88 99 AA BB");
    QTest::newRow("ack of 24 bytes") << ack << 24;
    QTest::newRow("ack of 64 bytes") << ack << 64;
    QTest::newRow("ack of 17 bytes") << ack << 17;
    QTest::newRow("button of 12 bytes") << button << 12;
    QTest::newRow("button of 64 bytes") << button << 64;
    QTest::newRow("module of 24 bytes") << module << 24;
    QTest::newRow("module of 61 bytes") << module << 61;
}

// A firmware with longer records: each record is read from the frame's first bytes, and the
// whole frame goes, so the frame behind it is read as well. The bytes behind the record read
// as button frames: a decoder that left any of them behind would report buttons never pressed,
// or skip a malformed start.
void TestReplyDispatch::longerFramesOfAKnownTag()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, length);

    // Eight 8-byte button frames give 64 bytes of padding, enough to extend any record up to 64.
    // An ack of 24 carries one whole button frame 62 00 08 00 5A 5A 5A 5A behind its 16-byte
    // record, which would surface as a press of 5A5A5A5A if only 16 bytes were removed.
    const QByteArray padding = hex("62 00 08 00 5A 5A 5A 5A").repeated(8);
    const char tag = frame[0];
    const QByteArray record = frame.mid(4);
    frame += padding.left(length - frame.size());
    // Only the low length byte is set; every length here is below 256, so the high byte stays 00.
    frame[2] = char(length);
    const QByteArray behind = hex("62 00 08 00 0A 0B 0C 0D");

    DecodingComm comm;
    MessageLog log;
    // This goes through the splitter, which must accept each length as a frame of its tag and then
    // find the frame behind it.
    comm.receive(frame + behind);

    // Exactly two receive traces are expected: the long frame and the one behind it, and nothing
    // from the padding.
    QCOMPARE(comm.traces().filter(QStringLiteral("Přijímám tag")).size(), 2);
    QVERIFY2(!log.contains(QStringLiteral("malformed")), qPrintable(log.lines().join(u'\n')));
    // Button frames never reach the worker, while ack and module replies add one each.
    QCOMPARE(comm.taskWorker.pendingReplies(), tag == 'b' ? 0 : 1);

    const QList<const TilvaronBtnPressed *> buttons = comm.eventsOf<TilvaronBtnPressed>();
    QCOMPARE(buttons.size(), tag == 'b' ? 2 : 1);
    if (tag == 'b')
        QCOMPARE(buttons.front()->buttonData, 0xA1B2C3D4u);
    QCOMPARE(buttons.back()->buttonData, 0x0D0C0B0Au);

    const QList<const TilvaronModuleCom *> modules = comm.eventsOf<TilvaronModuleCom>();
    QCOMPARE(modules.size(), tag == 'r' ? 1 : 0);
    if (tag == 'r')
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(modules[0]->record.bytes.data()), 12), record);
    if (tag == 'a') {
        const AckRecord r = comm.taskWorker.lastAckRecord();
        QCOMPARE(r.currentMa, quint16(62));
        QCOMPARE(r.data, qint16(-2));
        QCOMPARE(r.status, quint8(2));
    }
}

void TestReplyDispatch::shortFramesAreDropped_data()
{
    // Exact-size buffers: any read beyond the frame's end is caught by the address sanitizer.
    QTest::addColumn<QByteArray>("frame");
    // The ack is cut to 15 bytes and its length byte set to match, one byte short of the 16-byte
    // record.
    QTest::newRow("ack of 15 bytes") << ackFrame(62, 0, 1, 2, 2).left(15).replace(2, 1, "\x0f");
    QTest::newRow("ack of 4 bytes") << hex("61 00 04 00");
    QTest::newRow("module of 10 bytes") << hex("72 00 0A 00 00 11 22 33 44 55");
    QTest::newRow("button of 7 bytes") << hex("62 00 07 00 01 02 03");
    QTest::newRow("version of 8 bytes") << hex("76 00 08 00 01 01 00 00");
    // The length 17 equals the buffer, but the text length 09 at offset 14 asks for 9 bytes from
    // offset 16, where only one remains.
    QTest::newRow("version text past the frame") << hex("76 00 11 00 00 01 00 00 7E E7 4C 69 00 00 09 00 41");
}

void TestReplyDispatch::shortFramesAreDropped()
{
    QFETCH(QByteArray, frame);
    DecodingComm comm;
    MessageLog log;
    // A short frame is still removed whole and logged with "short", leaving only the receive trace
    // and no event or worker reply.
    QVERIFY(comm.decode(frame).isEmpty());
    QCOMPARE(comm.taskWorker.pendingReplies(), 0);
    QCOMPARE(comm.traces().size(), 1); // the receive trace only
    QVERIFY(comm.eventsOf<TilvaronBtnPressed>().isEmpty());
    QVERIFY(comm.eventsOf<TilvaronModuleCom>().isEmpty());
    QVERIFY(comm.eventsOf<TilvaronConnection>().isEmpty());
    QVERIFY(!log.lines().filter("short").isEmpty());
}

void TestReplyDispatch::unknownTag()
{
    DecodingComm comm;
    MessageLog log;
    // An unknown tag is consumed by its length field (7A is 122) and logged, not decoded.
    QVERIFY(comm.decode(hex("7A 00 06 00 01 02")).isEmpty());
    QVERIFY(log.lines().contains("Unknown response tag 122 length 6"));
}

void TestReplyDispatch::isOwnDevice_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("own");
    // The match is exact and case-sensitive: lower case, a trailing blank, another version suffix
    // and the empty string are all rejected.
    QTest::newRow("the device") << "KYR.TILVARON_V1" << true;
    QTest::newRow("lower case") << "kyr.tilvaron_v1" << false;
    QTest::newRow("trailing blank") << "KYR.TILVARON_V1 " << false;
    QTest::newRow("other version") << "KYR.TILVARON_V2" << false;
    QTest::newRow("empty") << "" << false;
}

void TestReplyDispatch::isOwnDevice()
{
    QFETCH(QString, serial);
    QFETCH(bool, own);
    DecodingComm comm;
    QCOMPARE(comm.isOwnDevice(serial), own);
}

QTEST_GUILESS_MAIN(TestReplyDispatch)
#include "tst_replydispatch.moc"
