// The text-command language, run where the system runs it: inside a queued DccTaskTextCommand
// on the task worker. Each row gives a command and what must come of it: the frames on the
// link (decoded independently of the encoder), the trace texts, the response permits left and
// the pauses queued.
#include "gatetask.h"
#include "taskbench.h"
#include "tasks/nmra/dcctasktextcommand.h"
#include "tasks/nmra/dcctaskwait.h"
#include "taskexceptions.h"
#include "tilvaronevents.h"
#include "workerrun.h"

#include <QtTest>

namespace {

// Upper bound for every wait on the worker in this file, so a stuck task fails the test instead of
// hanging it.
constexpr int kTaskTimeoutMs = 30000;

// Trace texts as "<level>:<text>".
QString sent(const QString &packetText) { return QStringLiteral("3:Posílám ") + packetText; }
// In the rows, the arrow form follows a nonzero param; a module query whose param reads as 0 gets
// the plain payload form.
QString payload(const QString &hex) { return QStringLiteral("1:\n{%1}").arg(hex); }
QString payloadWithParam(const QString &hex) { return QStringLiteral("1:\n{%1} -> ").arg(hex); }
const QString trackOff = QStringLiteral("1:\nVypínám DCC");
const QString trackOn = QStringLiteral("1:\nZapínám DCC");
// Expected level-3 trace when leftover response permits are cleared before a packet is sent.
const QString drained = QStringLiteral("3:Nahozený semafor!");
QString waiting(int ms) { return QStringLiteral("1:\nČekám %1 ms").arg(ms); }

// Joins each recorded text message as level:text in recording order, so that whole trace lists
// compare with QCOMPARE.
QStringList tracesWithLevel(const EventRecorder &recorder)
{
    QStringList result;
    for (const auto &m : recorder.eventsOf<TilvaronTextMessage>())
        result.append(QStringLiteral("%1:%2").arg(m->level).arg(m->text));
    return result;
}

} // namespace

class TestTextCommand : public QObject
{
    Q_OBJECT

private slots:
    void interpret_data();
    void interpret();
    void waitIsQueuedBehindAndPauses();
    void packetSizeLimits_data();
    void packetSizeLimits();
};

void TestTextCommand::interpret_data()
{
    // Columns: the command, response permits left over from before, expected frame descriptions,
    // traces, permits left afterwards, and how many DccTaskWait tasks ended.
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("stalePermits");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QStringList>("traces");
    QTest::addColumn<int>("permitsLeft");
    QTest::addColumn<int>("waits");

    using L = QStringList;
    // clang-format off
    QTest::newRow("empty")               << "" << 0 << L{} << L{} << 0 << 0;
    // A lone '!' sends and traces nothing, just like the empty command.
    QTest::newRow("! alone")             << "!" << 0 << L{} << L{} << 0 << 0;
    // '_' and '~' each send a simple command with its own trace, and can be combined with a packet
    // or with each other.
    QTest::newRow("_ alone")             << "_" << 0 << L{"simple 0"} << L{trackOff} << 0 << 0;
    QTest::newRow("~ alone")             << "~" << 0 << L{"simple ~"} << L{trackOn} << 0 << 0;
    QTest::newRow("_ then packet")       << "_ FF 00" << 0 << L{"simple 0", "c @12 FF 00"}
                                         << L{trackOff, sent("FF 00"), payload("ff 00")} << 0 << 0;
    QTest::newRow("~_ both")             << "~_" << 0 << L{"simple ~", "simple 0"} << L{trackOn, trackOff} << 0 << 0;
    QTest::newRow("plain idle")          << "FF 00" << 0 << L{"c @12 FF 00"} << L{sent("FF 00"), payload("ff 00")} << 0 << 0;
    // A blank right after '@' leaves the preamble at 0, and the number after it becomes a payload
    // byte.
    QTest::newRow("blank after @")       << "@ 12 FF 00" << 0 << L{"c @0 12 FF 00"}
                                         << L{sent("12 FF 00"), payload("12 ff 00")} << 0 << 0;
    QTest::newRow("blank after &")       << "& FF 00" << 0 << L{"c @12 FF 00"} << L{sent("FF 00"), payload("ff 00")} << 0 << 0;
    QTest::newRow("blank after ^")       << "^ FF 00" << 0 << L{"c @12 FF 00"}
                                         << L{waiting(0), sent("FF 00"), payload("ff 00")} << 0 << 1;
    // Here the '*' is no longer taken as a mark: the frame stays a plain 'c', the group *FF yields
    // the byte 0F, and the sent trace keeps the text as typed.
    QTest::newRow("blank after @ ends tokens") << "@ *FF 00" << 0 << L{"c @0 0F 00"}
                                         << L{sent("*FF 00"), payload("0f 00")} << 0 << 0;
    QTest::newRow("blank after @, nothing more") << "@ " << 0 << L{} << L{} << 0 << 0;
    // '&' with 0 or a negative value leaves a plain 'c' packet without ack detection.
    QTest::newRow("&0 is not ack detect")  << "&0 FF" << 0 << L{"c @12 FF"} << L{sent("FF"), payload("ff")} << 0 << 0;
    QTest::newRow("negative & is not ack") << "&-5 FF" << 0 << L{"c @12 FF"} << L{sent("FF"), payload("ff")} << 0 << 0;
    QTest::newRow("ack detect")          << "&12000 03 0F" << 0 << L{"a @12 &12000 03 0F"}
                                         << L{sent("03 0F"), payloadWithParam("03 0f")} << 0 << 0;
    QTest::newRow("walk-through")        << "@15 !&50000 fc 02 00 00 00" << 0 << L{"a @15 &50000 FC 02 00 00 00"}
                                         << L{sent("fc 02 00 00 00"), payloadWithParam("fc 02 00 00 00")} << 0 << 0;
    // The sent trace repeats the packet text as typed, while the payload trace shows the bytes
    // read, so 3 appears as 03.
    QTest::newRow("trace drops tokens")  << "!&12000 3 0F" << 0 << L{"a @12 &12000 03 0F"}
                                         << L{sent("3 0F"), payloadWithParam("03 0f")} << 0 << 0;
    // '?' takes the first hex group of the packet as its param and still sends that group as a
    // payload byte: 3 gives &3 with byte 03, and FF gives &255.
    QTest::newRow("? param from 3")      << "? 3 1A 00" << 0 << L{"m @12 &3 03 1A 00"}
                                         << L{sent("3 1A 00"), payloadWithParam("03 1a 00")} << 0 << 0;
    QTest::newRow("? param from FF")     << "?FF 00" << 0 << L{"m @12 &255 FF 00"}
                                         << L{sent("FF 00"), payloadWithParam("ff 00")} << 0 << 0;
    QTest::newRow("? param one char")    << "?5" << 0 << L{"m @12 &5 05"} << L{sent("5"), payloadWithParam("05")} << 0 << 0;
    // When that group cannot be read (here with a NUL, a sign or a non-hex letter), the param is 0
    // and the group is left out of the payload.
    QTest::newRow("? param with a NUL")  << QString::fromUtf8("?2\0 00", 6) << 0 << L{"m @12 &0 00"}
                                         << L{sent(QString::fromUtf8("2\0 00", 5)), payload("00")} << 0 << 0;
    QTest::newRow("? param with a sign") << "?+A 00" << 0 << L{"m @12 &0 00"} << L{sent("+A 00"), payload("00")} << 0 << 0;
    QTest::newRow("? param unreadable")  << "?G1 00" << 0 << L{"m @12 &0 00"} << L{sent("G1 00"), payload("00")} << 0 << 0;
    QTest::newRow("star")                << "*FF 00" << 0 << L{"f @12 FF 00"} << L{sent("FF 00"), payload("ff 00")} << 0 << 0;
    // Among the mode marks, '&' beats '?' and '?' beats '*', whatever their order in the command.
    QTest::newRow("? wins over *")       << "*?FF 00" << 0 << L{"m @12 &255 FF 00"}
                                         << L{sent("FF 00"), payloadWithParam("ff 00")} << 0 << 0;
    QTest::newRow("? wins over *, reversed") << "?*FF 00" << 0 << L{"m @12 &255 FF 00"}
                                         << L{sent("FF 00"), payloadWithParam("ff 00")} << 0 << 0;
    QTest::newRow("& wins over ? and *") << "*&100 ?FF" << 0 << L{"a @12 &100 FF"}
                                         << L{sent("FF"), payloadWithParam("ff")} << 0 << 0;
    QTest::newRow("tab inside number")   << "@1\t5 FF" << 0 << L{"c @0 FF"} << L{sent("FF"), payload("ff")} << 0 << 0;
    QTest::newRow("tabs around number")  << "@\t15\t FF 00" << 0 << L{"c @15 FF 00"}
                                         << L{sent("FF 00"), payload("ff 00")} << 0 << 0;
    // A tab does not split the token, so "15\tFF" reads as one unreadable number: the preamble
    // becomes 0 and FF is lost.
    QTest::newRow("tab does not end number") << "@15\tFF 00" << 0 << L{"c @0 00"} << L{sent("00"), payload("00")} << 0 << 0;
    QTest::newRow("tab around & number") << "&\t12000\t 03 0F" << 0 << L{"a @12 &12000 03 0F"}
                                         << L{sent("03 0F"), payloadWithParam("03 0f")} << 0 << 0;
    // A leading blank is kept in the sent trace and changes nothing else.
    QTest::newRow("leading blank")       << " FF 00" << 0 << L{"c @12 FF 00"} << L{sent(" FF 00"), payload("ff 00")} << 0 << 0;
    QTest::newRow("blanks after !")      << "!   @15   FF" << 0 << L{"c @15 FF"} << L{sent("FF"), payload("ff")} << 0 << 0;
    // Options with no packet text send nothing, not even an empty packet.
    QTest::newRow("only @12")            << "@12" << 0 << L{} << L{} << 0 << 0;
    QTest::newRow("only !&12000")        << "!&12000" << 0 << L{} << L{} << 0 << 0;
    QTest::newRow("@12 and a blank")     << "@12 " << 0 << L{} << L{} << 0 << 0;
    // '^' queues a DccTaskWait and traces it even when no packet follows.
    QTest::newRow("^ without packet")    << "^50" << 0 << L{} << L{waiting(50)} << 0 << 1;
    // When an option repeats, the last value counts, so a later '&0' turns ack detection back off.
    QTest::newRow("later @ wins")        << "@15 @21 00 00" << 0 << L{"c @21 00 00"} << L{sent("00 00"), payload("00 00")} << 0 << 0;
    QTest::newRow("later & wins")        << "&100 &0 FF" << 0 << L{"c @12 FF"} << L{sent("FF"), payload("ff")} << 0 << 0;
    QTest::newRow("NUL inside number")   << QString::fromUtf8("@15\0 FF", 7) << 0 << L{"c @0 FF"}
                                         << L{sent("FF"), payload("ff")} << 0 << 0;
    QTest::newRow("negative @ gives 0")  << "@-3 FF" << 0 << L{"c @0 FF"} << L{sent("FF"), payload("ff")} << 0 << 0;
    // A value that does not fit 32 bits gives preamble 0 for '@'; for '&' it leaves a plain
    // packet.
    QTest::newRow("@ beyond 32 bits")    << "@4294967308 FF" << 0 << L{"c @0 FF"} << L{sent("FF"), payload("ff")} << 0 << 0;
    // '&' accepts the whole 16-bit range, 32768 and 65535 included.
    QTest::newRow("& at 16 bits")        << "&65535 ff" << 0 << L{"a @12 &65535 FF"}
                                         << L{sent("ff"), payloadWithParam("ff")} << 0 << 0;
    QTest::newRow("& above 15 bits")     << "&32768 ff" << 0 << L{"a @12 &32768 FF"}
                                         << L{sent("ff"), payloadWithParam("ff")} << 0 << 0;
    // A value too large for the 16-bit field does no harm when a later '&' replaces it.
    QTest::newRow("& beyond 16 bits, replaced") << "&65536 &100 ff" << 0 << L{"a @12 &100 FF"}
                                         << L{sent("ff"), payloadWithParam("ff")} << 0 << 0;
    QTest::newRow("& beyond 32 bits")    << "&4294977296 FF" << 0 << L{"c @12 FF"} << L{sent("FF"), payload("ff")} << 0 << 0;
    // Once the packet text starts, marks are plain text: "@1" is an unreadable group left out, and
    // 2 becomes 02.
    QTest::newRow("tokens in packet are bytes") << "FF @1 2" << 0 << L{"c @12 FF 02"}
                                         << L{sent("FF @1 2"), payload("ff 02")} << 0 << 0;
    // Packet text with no readable byte still sends an empty packet, so the frame carries only its
    // check byte.
    QTest::newRow("unreadable packet")   << "GG" << 0 << L{"c @12"} << L{sent("GG"), payload("")} << 0 << 0;
    // The packet text's hexadecimal groups, known answers (the fuzz target takes the parser
    // for granted): pairs with or without blanks, a single digit before a blank or at the end,
    // letter case, other whitespace, unreadable groups left out.
    QTest::newRow("hex pairs run together") << "!&12000 031A2E" << 0 << L{"a @12 &12000 03 1A 2E"}
                                         << L{sent("031A2E"), payloadWithParam("03 1a 2e")} << 0 << 0;
    // Digits are paired from the left, and a lone last digit forms its own byte: 12345 gives 12 34
    // 05.
    QTest::newRow("hex odd length")      << "12345" << 0 << L{"c @12 12 34 05"}
                                         << L{sent("12345"), payload("12 34 05")} << 0 << 0;
    QTest::newRow("hex single digits")   << "@15 1 2 3" << 0 << L{"c @15 01 02 03"}
                                         << L{sent("1 2 3"), payload("01 02 03")} << 0 << 0;
    QTest::newRow("hex single digit, then pair") << "A 5F" << 0 << L{"c @12 0A 5F"}
                                         << L{sent("A 5F"), payload("0a 5f")} << 0 << 0;
    QTest::newRow("hex letter case")     << "aB Cd eF" << 0 << L{"c @12 AB CD EF"}
                                         << L{sent("aB Cd eF"), payload("ab cd ef")} << 0 << 0;
    // Tab, no-break space, em space and newline all separate groups.
    QTest::newRow("hex other whitespace") << "\tfc\u00A002\u2003 7\n" << 0 << L{"c @12 FC 02 07"}
                                         << L{sent("\tfc\u00A002\u2003 7\n"), payload("fc 02 07")} << 0 << 0;
    QTest::newRow("hex unreadable group left out") << "FF G2 7" << 0 << L{"c @12 FF 07"}
                                         << L{sent("FF G2 7"), payload("ff 07")} << 0 << 0;
    // Only 1F is kept from "0x1F", so the 0x prefix gives no byte.
    QTest::newRow("hex prefix is not a digit") << "0x1F" << 0 << L{"c @12 1F"}
                                         << L{sent("0x1F"), payload("1f")} << 0 << 0;
    // Leftover permits are drained, with a trace, right before a packet is sent; with no packet
    // they are left in place.
    QTest::newRow("stale permits drained") << "FF 00" << 2 << L{"c @12 FF 00"}
                                         << L{drained, sent("FF 00"), payload("ff 00")} << 0 << 0;
    QTest::newRow("no packet, no drain") << "_" << 2 << L{"simple 0"} << L{trackOff} << 2 << 0;
    // The drain trace comes after the track-off frame and before the packet traces.
    QTest::newRow("drain after track off") << "_ FF" << 1 << L{"simple 0", "c @12 FF"}
                                         << L{trackOff, drained, sent("FF"), payload("ff")} << 0 << 0;
    // clang-format on
}

void TestTextCommand::interpret()
{
    QFETCH(QString, command);
    QFETCH(int, stalePermits);
    QFETCH(QStringList, frames);
    QFETCH(QStringList, traces);
    QFETCH(int, permitsLeft);
    QFETCH(int, waits);

    TaskBench bench;
    // Each call leaves one pending reply, which is how the row's stale permits are set up before
    // the command runs.
    for (int i = 0; i < stalePermits; ++i)
        bench.comm->taskWorker.onAckRecord(AckRecord{});
    bench.comm->taskWorker.enqueue(new DccTaskTextCommand(command));
    // The text task ending is not enough by itself: tasks it queued, such as DccTaskWait, may
    // still be waiting.
    QVERIFY(bench.recorder.waitForTaskEnds(1, kTaskTimeoutMs, typeid(DccTaskTextCommand)));
    // Whatever the command queued runs before this marker.
    QVERIFY(runOnWorker(*bench.comm, [](TaskWorker *) { return TaskResult(); }, kTaskTimeoutMs).finished);

    QCOMPARE(bench.responder.describeFrames(), frames);
    for (const SentFrame &f : bench.responder.frames())
        QVERIFY2(f.fromWorker, qPrintable(f.describe()));
    QCOMPARE(tracesWithLevel(bench.recorder), traces);
    // When a packet was sent, the drain must have emptied these; otherwise the stale ones are
    // still there.
    QCOMPARE(bench.comm->taskWorker.pendingReplies(), permitsLeft);
    QCOMPARE(bench.recorder.taskEnds(typeid(DccTaskWait)), waits);
}

// '^' queues its pause behind every task already queued: the packets of both commands leave
// first, then the pauses run in turn, each holding the worker for its own time.
void TestTextCommand::waitIsQueuedBehindAndPauses()
{
    QSemaphore open; // outlives the worker
    TaskBench bench;
    // Both commands are queued before either runs: the first one's pause would otherwise go
    // ahead of a second command that is not yet queued.
    bench.comm->taskWorker.enqueue(new GateTask(open));
    bench.comm->taskWorker.enqueue(new DccTaskTextCommand(QStringLiteral("^300 FF")));
    bench.comm->taskWorker.enqueue(new DccTaskTextCommand(QStringLiteral("^200 01 01")));
    open.release();
    // Both waits ending means every task the two commands queued has run.
    QVERIFY(bench.recorder.waitForTaskEnds(2, kTaskTimeoutMs, typeid(DccTaskWait)));

    // timeline lists frames and pauses in one sequence: both packets before either pause, and the
    // pauses in queue order.
    QCOMPARE(bench.responder.timeline(), (QStringList{"c @12 FF", "c @12 01 01", "pause 300", "pause 200"}));
    const std::type_index text = typeid(DccTaskTextCommand);
    const std::type_index wait = typeid(DccTaskWait);
    QList<std::pair<std::type_index, int>> order;
    // GateTask's own records are dropped, so only the two commands and their two waits are
    // compared.
    for (const auto &r : bench.recorder.taskRecords())
        if (r.task != std::type_index(typeid(GateTask)))
            order.append({r.task, int(r.kind)});
    using R = EventRecorder::TaskRecord;
    QCOMPARE(order, (QList<std::pair<std::type_index, int>>{
                        {text, R::Started}, {text, R::Ended}, {text, R::Started}, {text, R::Ended},
                        {wait, R::Started}, {wait, R::Ended}, {wait, R::Started}, {wait, R::Ended}}));
}

// The packed stream's 16-bit bit count (preamble + 9 per byte with the check byte + 1) is the
// narrowest field of a packet frame. A packet beyond it is refused with WrongParameterException:
// nothing is built, traced as a payload or sent, and the refusal comes at once whatever the size.
void TestTextCommand::packetSizeLimits_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("bitCount"); // of the frame sent; 0: refused

    // bytes(n) gives n copies of A5 separated by single blanks.
    const auto bytes = [](int n) { return QStringLiteral("A5 ").repeated(n).trimmed(); };
    // clang-format off
    QTest::newRow("@70000")                    << "@70000 FF 00" << 0;
    QTest::newRow("@600000")                   << "@600000 FF 00" << 0;
    // Here preamble + 9 × 2 + 1 goes past the int maximum 2147483647, and the row still expects a
    // refusal.
    QTest::newRow("@2147483640 00")            << "@2147483640 00" << 0;
    QTest::newRow("@2000000000 00")            << "@2000000000 00" << 0;
    QTest::newRow("@2147483647, ack detect")   << "!&12000 @2147483647 00" << 0;
    // 65516 + 9 × 2 (byte 00 and the check byte) + 1 = 65535, the largest 16-bit count; one more
    // preamble bit makes 65536.
    QTest::newRow("one byte: last preamble that fits") << "@65516 00" << 65535;
    QTest::newRow("one byte: first that does not")     << "@65517 00" << 0;
    QTest::newRow("ack detect at the limit")   << "!&12000 @65516 00" << 65535;
    QTest::newRow("ack detect beyond")         << "!&12000 @65517 00" << 0;
    QTest::newRow("module query beyond")       << "?@65517 05" << 0;
    // With no readable byte only the check byte remains: 65525 + 9 + 1 = 65535.
    QTest::newRow("no byte: at the limit")     << "@65525 GG" << 65535;
    QTest::newRow("no byte: beyond")           << "@65526 GG" << 0;
    // 7279 bytes plus the check byte make 7280: 14 + 9 × 7280 + 1 = 65535, and a preamble of 15
    // gives 65536.
    QTest::newRow("longest payload, full")     << "@14 " + bytes(7279) << 65535;
    QTest::newRow("longest payload, one preamble bit more") << "@15 " + bytes(7279) << 0;
    // With the default preamble of 12: 12 + 9 × 7281 + 1 = 65542, which is over the limit.
    QTest::newRow("one byte more than fits")   << bytes(7280) << 0;
    // The '&' parameter's own 16-bit field: refused beyond it, a track-off before it still sent.
    QTest::newRow("&65536")                    << "&65536 ff" << 0;
    QTest::newRow("&65539")                    << "&65539 ff" << 0;
    QTest::newRow("&2147483647")               << "&2147483647 ff" << 0;
    // The track-off frame here is a simple frame, so it does not count against the zero packet
    // frames a refusal demands.
    QTest::newRow("&65536 after track off")    << "_ &65536 ff" << 0;
    // clang-format on
}

void TestTextCommand::packetSizeLimits()
{
    QFETCH(QString, command);
    QFETCH(int, bitCount);

    TaskBench bench;
    bench.comm->taskWorker.enqueue(new DccTaskTextCommand(command));
    QVERIFY(bench.recorder.waitForTaskEnds(1, kTaskTimeoutMs, typeid(DccTaskTextCommand)));

    const QList<SentFrame> frames = bench.responder.frames();
    const std::optional<std::type_index> failure = bench.recorder.failureOf(typeid(DccTaskTextCommand));
    const QStringList payloadTraces = tracesWithLevel(bench.recorder).filter(QStringLiteral("1:\n{"));
    if (bitCount == 0) {
        // A refusal means no packet frame, a WrongParameterException failure for the text task,
        // and no payload trace.
        QCOMPARE(std::count_if(frames.begin(), frames.end(), [](const SentFrame &f) { return f.isPacket; }), 0);
        QVERIFY(failure && *failure == std::type_index(typeid(WrongParameterException)));
        QCOMPARE(payloadTraces, QStringList());
        return;
    }
    QVERIFY(!failure);
    QCOMPARE(frames.size(), 1);
    const SentFrame &frame = frames.first();
    QVERIFY2(frame.wellFormed, qPrintable(frame.describe().left(80)));
    // The stream starts after the 4-byte header plus the param words: 6 bytes for ack detect
    // (fixed word, zero word, param) and 2 for a module query.
    const int headerParams = frame.isAckDetect() ? 6 : frame.isModuleQuery() ? 2 : 0;
    const QByteArray stream = frame.raw.mid(4 + headerParams);
    // The stream's first two bytes hold its bit count, low byte first.
    QCOMPARE(int(quint8(stream[0]) | (quint8(stream[1]) << 8)), bitCount);
    // The length field covers both the param words and the stream.
    QCOMPARE(int(frame.length), int(stream.size()) + headerParams);
    QCOMPARE(payloadTraces.size(), 1);
}

QTEST_GUILESS_MAIN(TestTextCommand)
#include "tst_textcommand.moc"
