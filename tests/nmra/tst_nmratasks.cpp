// The NMRA service-mode and operations-mode tasks against a scripted device: the packets they
// send (decoded from the wire), how many, what they make of the answers, and how they fail.
#include "directmodedecoder.h"
#include "taskbench.h"
#include "taskexceptions.h"
#include "tasks/nmra/dcctaskcheckack.h"
#include "tasks/nmra/dcctaskoperationsmode.h"
#include "tasks/nmra/dcctaskreadcvbitinservicemode.h"
#include "tasks/nmra/dcctaskreadcvinservicemode.h"
#include "tasks/nmra/dcctaskreaddecoderaddress.h"
#include "tasks/nmra/dcctaskreadlongaddress.h"
#include "tasks/nmra/dcctaskservicemode.h"
#include "tasks/nmra/dcctasktextcommand.h"
#include "tasks/nmra/dcctaskwait.h"
#include "tasks/nmra/dcctaskwritecv.h"
#include "tilvaronevents.h"
#include "workerrun.h"

#include <QtTest>

Q_DECLARE_METATYPE(DccAddress)

namespace {

constexpr int kRunTimeoutMs = 40000;
// A status byte is never negative, so -1 can stand for "no acknowledgement record at all".
constexpr int kNoAnswer = -1;

// Descriptions of an idle packet, a reset packet, and the reset sent with the timing used by the
// bit reads.
const QString idle = QStringLiteral("c @12 FF 00");
const QString reset = QStringLiteral("c @12 00 00");
const QString reset21 = QStringLiteral("c @21 00 00");

QStringList times(int n, const QString &s)
{
    QStringList l;
    for (int i = 0; i < n; ++i)
        l.append(s);
    return l;
}

// Queues one answer per AckDetect packet: a status, or kNoAnswer.
void queueAnswers(ScriptedResponder &responder, const QList<int> &answers)
{
    for (int a : answers) {
        if (a == kNoAnswer)
            responder.queueNoAnswer();
        else
            responder.queueAck(ScriptedResponder::ack(quint8(a), qint16(100 + a)));
    }
}

// Maps the exception types the data rows name to short names; any other type gives its own name(),
// and no exception gives an empty string.
QString exceptionName(const WorkerOutcome &out)
{
    if (!out.exception)
        return {};
    if (out.threw<NoResponseException>())
        return QStringLiteral("NoResponse");
    if (out.threw<CvBitReadException>())
        return QStringLiteral("CvBitRead");
    if (out.threw<WrongParameterException>())
        return QStringLiteral("WrongParameter");
    return QString::fromLatin1(out.exception->name());
}

// The CV indexes that verify packets asked about, each once per run of equal ones.
QList<int> verifiedCvs(const QList<SentFrame> &packets)
{
    // Only acknowledged 3-byte packets are counted. The CV index is the low two bits of the first
    // byte above the second byte; for example 7D 2C gives (1 << 8) | 0x2C = 300. Consecutive equal
    // indexes collapse, so the eight bit questions of a byte read show as one entry.
    QList<int> cvs;
    for (const SentFrame &f : packets) {
        if (!f.isAckDetect() || f.payload.size() != 3)
            continue;
        const int cv = ((quint8(f.payload[0]) & 3) << 8) | quint8(f.payload[1]);
        if (cvs.isEmpty() || cvs.back() != cv)
            cvs.append(cv);
    }
    return cvs;
}

} // namespace

class TestNmraTasks : public QObject
{
    Q_OBJECT

private slots:
    void modePackets_data();
    void modePackets();
    void operationsModeEndsWithPause();
    void waitZeroReturnsAtOnce();

    void checkAck_data();
    void checkAck();

    void writeCvPackets_data();
    void writeCvPackets();
    void writeCvAnswers_data();
    void writeCvAnswers();
    void writeCvQueued_data();
    void writeCvQueued();
    void writeCvNestedWithoutAnswer();
    void rejectsOutOfRange_data();
    void rejectsOutOfRange();

    void readCvBit_data();
    void readCvBit();
    void readCvBitFrames();
    void readCvAssemblesBitZeroFirst();
    void readCvQueuedPostsEvent();
    void readCvBitFailureEndsByteRead();

    void readAddress_data();
    void readAddress();
};

// ---- mode tasks -------------------------------------------------------------------------------

void TestNmraTasks::modePackets_data()
{
    QTest::addColumn<int>("task");
    QTest::addColumn<QStringList>("frames"); // with the worker's pauses among them

    QTest::newRow("service mode") << 0 << times(10, idle) + times(5, reset);
    QTest::newRow("operations mode") << 1 << times(10, idle) + QStringList{"pause 300"};
    // The lower-case text command goes out as one acknowledgement frame, shown in upper case.
    QTest::newRow("text command") << 2 << QStringList{"a @15 &50000 FC 02 00 00 00"};
}

void TestNmraTasks::modePackets()
{
    QFETCH(int, task);
    QFETCH(QStringList, frames);

    TaskBench bench;
    const WorkerOutcome out = runOnWorker(*bench.comm, [&](TaskWorker *w) {
        switch (task) {
        // The case numbers match the "task" column of the data rows.
        case 0: return DccTaskServiceMode().execute(w, true);
        case 1: return DccTaskOperationsMode().execute(w, true);
        default: return DccTaskTextCommand(QStringLiteral("@15 !&50000 fc 02 00 00 00")).execute(w, true);
        }
    }, kRunTimeoutMs);
    QVERIFY(out.finished);
    QVERIFY(!out.exception);
    // The mode tasks return no value and post no CV events.
    QVERIFY(std::holds_alternative<std::monostate>(out.result));
    QCOMPARE(bench.responder.timeline(), frames);
    QCOMPARE(bench.recorder.eventsOf<TilvaronCv>().size(), 0);
}

// Service mode hands over to operations mode without a pause of its own; operations mode holds
// the worker for 300 ms after its last idle packet, so the decoders have left service mode before
// anything else is sent. How long the pauses really take is a figure of bench_taskpauses.
void TestNmraTasks::operationsModeEndsWithPause()
{
    TaskBench bench;
    const WorkerOutcome out = runOnWorker(*bench.comm, [&](TaskWorker *w) {
        DccTaskServiceMode().execute(w, false);
        DccTaskOperationsMode().execute(w, false);
        return TaskResult();
    }, kRunTimeoutMs);
    QVERIFY(out.finished);
    // The resets are followed directly by operations mode's idle packets, with no pause between
    // them.
    QCOMPARE(bench.responder.timeline(), times(10, idle) + times(5, reset) + times(10, idle) + QStringList{"pause 300"});
}

// A pause of 0 ms sends nothing and asks the worker for no pause (how soon it returns:
// bench_taskpauses).
void TestNmraTasks::waitZeroReturnsAtOnce()
{
    TaskBench bench;
    QVERIFY(runOnWorker(*bench.comm, [&](TaskWorker *w) {
        DccTaskWait(0).execute(w, true);
        return TaskResult();
    }, kRunTimeoutMs).finished);
    // The pauses and frames in order: neither.
    QCOMPARE(bench.responder.timeline(), QStringList());
}

// ---- acknowledgement check --------------------------------------------------------------------

void TestNmraTasks::checkAck_data()
{
    QTest::addColumn<bool>("resetOnFail");
    QTest::addColumn<DccAddress>("address");
    QTest::addColumn<bool>("postEvents");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("exception");
    QTest::addColumn<bool>("acked");
    QTest::addColumn<int>("reportedStatus"); // status in the event's record; -1: no event

    // The address kinds decide the packet prefix: the short address is one byte (03), the long
    // address two bytes (C4 D2).
    const DccAddress shortAddr{3, DccAddress::PrimaryShort};
    const DccAddress longAddr{1234, DccAddress::PrimaryLong};
    const QString askShort = QStringLiteral("a @12 &12000 03 0F");
    const QString askLong = QStringLiteral("a @12 &12000 C4 D2 0F");
    const QString fallback = QStringLiteral("a @15 &50000 FC 02 00 00 00");

    // clang-format off
    QTest::newRow("status 2")                 << false << shortAddr << true << QList<int>{2} << QStringList{askShort} << "" << true << 2;
    // On the first question only status 2 acknowledges; with status 1 and no fallback the result
    // is false and the event reports status 1.
    QTest::newRow("status 1, no fallback")    << false << longAddr << true << QList<int>{1} << QStringList{askLong} << "" << false << 1;
    QTest::newRow("status 0, no fallback")    << false << shortAddr << true << QList<int>{0} << QStringList{askShort} << "" << false << 0;
    // With resetOnFail, a first status that is not 2 sends the fallback frame; the fallback's
    // status-2 answer decides the result, and the event reports the fallback's record.
    QTest::newRow("status 1, fallback acks")  << true << shortAddr << true << QList<int>{1, 2} << QStringList{askShort, fallback} << "" << true << 2;
    // The fallback must also answer 2; its status 1 leaves the result false.
    QTest::newRow("status 0, fallback fails") << true << longAddr << true << QList<int>{0, 1} << QStringList{askLong, fallback} << "" << false << 1;
    QTest::newRow("status 2, fallback unused") << true << shortAddr << true << QList<int>{2} << QStringList{askShort} << "" << true << 2;
    // With postEvents false no event is posted, even though the fallback acknowledges.
    QTest::newRow("nested, no event")         << true << shortAddr << false << QList<int>{1, 2} << QStringList{askShort, fallback} << "" << true << -1;
    // Without an answer the task throws NoResponse and sends no fallback, even with resetOnFail
    // set.
    QTest::newRow("no answer")                << true << shortAddr << true << QList<int>{kNoAnswer} << QStringList{askShort} << "NoResponse" << false << -1;
    // clang-format on
}

void TestNmraTasks::checkAck()
{
    QFETCH(bool, resetOnFail);
    QFETCH(DccAddress, address);
    QFETCH(bool, postEvents);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, frames);
    QFETCH(QString, exception);
    QFETCH(bool, acked);
    QFETCH(int, reportedStatus);

    TaskBench bench;
    queueAnswers(bench.responder, answers);
    const WorkerOutcome out = runOnWorker(*bench.comm, [&](TaskWorker *w) {
        return DccTaskCheckAck(resetOnFail, address).execute(w, postEvents);
    }, kRunTimeoutMs);
    QVERIFY(out.finished);
    QCOMPARE(exceptionName(out), exception);
    QCOMPARE(bench.responder.describeFrames(), frames);
    // There is a result to check only when nothing was thrown.
    if (exception.isEmpty())
        QCOMPARE(std::get<bool>(out.result), acked);
    QStringList timeline = frames;
    if (frames.size() == 2) // the fallback comes after a pause of 50 ms
        timeline.insert(1, QStringLiteral("pause 50"));
    QCOMPARE(bench.responder.timeline(), timeline);

    const auto events = bench.recorder.eventsOf<DccCheckAck>();
    // One event exactly when the row gives a status, none otherwise.
    QCOMPARE(events.size(), reportedStatus < 0 ? 0 : 1);
    if (reportedStatus >= 0) {
        QCOMPARE(events[0]->acked, acked);
        QCOMPARE(events[0]->address, address.address);
        QCOMPARE(int(events[0]->record.status), reportedStatus);
        QCOMPARE(int(events[0]->record.data), 100 + reportedStatus); // the answer's own record
    }
}

// ---- write CV ---------------------------------------------------------------------------------

void TestNmraTasks::writeCvPackets_data()
{
    QTest::addColumn<int>("cvAddr");
    QTest::addColumn<int>("cvVal");
    QTest::addColumn<QString>("packetText"); // as the trace shows it
    QTest::addColumn<QString>("packet");

    // 300 is 0x12C: its top bits join 0x7C to give 0x7D and its low byte gives 2C. The trace drops
    // leading zeros, so the value 05 shows as "5".
    QTest::newRow("CV index 300") << 300 << 5 << "7D 2C 5" << "7D 2C 05";
    QTest::newRow("CV index 0") << 0 << 0 << "7C 0 0" << "7C 00 00";
    // The largest index and value fill every bit of the fields: 7F FF FF.
    QTest::newRow("highest CV") << 1023 << 255 << "7F FF FF" << "7F FF FF";
    QTest::newRow("CV3") << 2 << 0xAB << "7C 2 AB" << "7C 02 AB";
}

void TestNmraTasks::writeCvPackets()
{
    QFETCH(int, cvAddr);
    QFETCH(int, cvVal);
    QFETCH(QString, packetText);
    QFETCH(QString, packet);

    TaskBench bench;
    // A single status-2 answer, so the first verify succeeds and no retry follows.
    bench.responder.queueAcks({2});
    const WorkerOutcome out = runOnWorker(*bench.comm, [&](TaskWorker *w) {
        return DccTaskWriteCv(cvAddr, cvVal).execute(w, true);
    }, kRunTimeoutMs);
    QVERIFY(out.finished);
    QVERIFY(!out.exception);
    // A plain write is sent first, then an acknowledged frame with the same bytes that checks it.
    QCOMPARE(bench.responder.describeFrames(), (QStringList{"c @12 " + packet, "a @12 &10000 " + packet}));
    // Both packets are traced with the same text.
    QCOMPARE(bench.recorder.traces(3), (QStringList{"Posílám " + packetText, "Posílám " + packetText}));
}

// The step codes, driven the way the worker drives a stepped task.
void TestNmraTasks::writeCvAnswers_data()
{
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<int>("finalStep");
    QTest::addColumn<int>("packets");
    QTest::addColumn<bool>("posted");

    // Every attempt costs a write and a verify, so four negative answers use 8 packets and the
    // write ends Failed without posting.
    QTest::newRow("four negative") << QList<int>{0, 0, 0, 0} << int(Failed) << 8 << false;
    QTest::newRow("positive on fourth") << QList<int>{0, 0, 0, 2} << int(Succeeded) << 8 << true;
    QTest::newRow("positive at once") << QList<int>{2} << int(Succeeded) << 2 << true;
    // Status 1 counts as positive here, because onResponse is fed status != 0.
    QTest::newRow("status 1 is positive") << QList<int>{0, 1} << int(Succeeded) << 4 << true;
}

void TestNmraTasks::writeCvAnswers()
{
    QFETCH(QList<int>, answers);
    QFETCH(int, finalStep);
    QFETCH(int, packets);
    QFETCH(bool, posted);

    TaskBench bench;
    queueAnswers(bench.responder, answers);
    int last = 0;
    const WorkerOutcome out = runOnWorker(*bench.comm, [&](TaskWorker *w) {
        DccTaskWriteCv task(300, 5);
        // Copies the worker's loop: step while the task waits for an answer, and feed each answer
        // back as positive or negative.
        while ((last = task.step(w, true)) == WaitForResponse)
            task.onResponse(w->waitForAck().status != 0);
        return TaskResult();
    }, kRunTimeoutMs);
    QVERIFY(out.finished);
    QVERIFY(!out.exception);
    QCOMPARE(last, finalStep);
    QCOMPARE(bench.responder.packets().size(), packets);
    const auto cvs = bench.recorder.eventsOf<TilvaronCv>();
    QCOMPARE(cvs.size(), posted ? 1 : 0);
    if (posted) {
        QCOMPARE(cvs[0]->cv, 300);
        QCOMPARE(cvs[0]->value, 5);
        // An NMRA write reports consist ID 0.
        QCOMPARE(cvs[0]->consistId, 0);
    }
}

// Queued, the worker steps it: a time-out sends the packets again without costing a retry.
void TestNmraTasks::writeCvQueued_data()
{
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<int>("packets");
    QTest::addColumn<bool>("posted");

    // Two negative answers and then a positive one take three attempts, which is 6 packets.
    QTest::newRow("positive after two negative") << QList<int>{0, 0, 2} << 6 << true;
    QTest::newRow("four negative") << QList<int>{0, 0, 0, 0} << 8 << false;
    // Five answers give 10 packets: the time-out resends the pair without using a retry, so four
    // negative answers are still needed before the task gives up.
    QTest::newRow("time-out, then negative ones") << QList<int>{0, kNoAnswer, 0, 0, 0} << 10 << false;
}

void TestNmraTasks::writeCvQueued()
{
    QFETCH(QList<int>, answers);
    QFETCH(int, packets);
    QFETCH(bool, posted);

    TaskBench bench;
    queueAnswers(bench.responder, answers);
    bench.comm->taskWorker.enqueue(new DccTaskWriteCv(2, 7));
    QVERIFY(bench.recorder.waitForTaskEnds(1, kRunTimeoutMs));
    QCOMPARE(bench.responder.packets().size(), packets);
    QCOMPARE(bench.recorder.eventsOf<TilvaronCv>().size(), posted ? 1 : 0);
    // A write that was never acknowledged is not recorded as a task failure; only the missing
    // event shows it.
    QVERIFY(!bench.recorder.failureOf(typeid(DccTaskWriteCv)));
}

void TestNmraTasks::writeCvNestedWithoutAnswer()
{
    TaskBench bench;
    const WorkerOutcome out = runOnWorker(*bench.comm, [&](TaskWorker *w) {
        return DccTaskWriteCv(2, 7).execute(w, false);
    }, kRunTimeoutMs);
    QVERIFY(out.finished);
    QCOMPARE(exceptionName(out), QStringLiteral("NoResponse"));
    // Nested with no answer, the task throws after its first write and verify, without resending.
    QCOMPARE(bench.responder.packets().size(), 2);
}

// Values outside the packet fields would be sent as another packet (or asked about another CV
// or bit) and reported as this one: refused before anything is sent.
void TestNmraTasks::rejectsOutOfRange_data()
{
    QTest::addColumn<int>("task");
    QTest::addColumn<int>("cv");
    QTest::addColumn<int>("value");

    QTest::newRow("write value 256") << 0 << 2 << 256;
    QTest::newRow("write value -1") << 0 << 2 << -1;
    QTest::newRow("write CV 1024") << 0 << 1024 << 1;
    QTest::newRow("write CV -1") << 0 << -1 << 1;
    QTest::newRow("bit 8") << 1 << 2 << 8;
    QTest::newRow("bit -1") << 1 << 2 << -1;
    QTest::newRow("read CV 1024") << 1 << 1024 << 0;
    QTest::newRow("byte read CV 1024") << 2 << 1024 << 0;
}

void TestNmraTasks::rejectsOutOfRange()
{
    QFETCH(int, task);
    QFETCH(int, cv);
    QFETCH(int, value);

    TaskBench bench;
    // Every frame would be acknowledged, so any frame sent would show up in the frame count below.
    bench.responder.setAckScript([](const SentFrame &) { return ScriptedResponder::ack(2); });
    const WorkerOutcome out = runOnWorker(*bench.comm, [&](TaskWorker *w) {
        switch (task) {
        case 0: return DccTaskWriteCv(cv, value).execute(w, true);
        // For the bit read, the "value" column is the bit index, which must lie in 0 to 7.
        case 1: return DccTaskReadCvBitInServiceMode(cv, value, false).execute(w, true);
        // The byte read uses only the CV index; the value column is ignored.
        default: return DccTaskReadCvInServiceMode(cv).execute(w, true);
        }
    }, kRunTimeoutMs);
    QVERIFY(out.finished);
    QCOMPARE(exceptionName(out), QStringLiteral("WrongParameter"));
    QCOMPARE(bench.responder.frameCount(), 0);
    QCOMPARE(bench.recorder.eventsOf<TilvaronCv>().size(), 0);
}

// ---- read CV bit ------------------------------------------------------------------------------

void TestNmraTasks::readCvBit_data()
{
    QTest::addColumn<bool>("zeroFirst");
    QTest::addColumn<int>("retriesOnEntry");
    QTest::addColumn<int>("staleAcks");      // status-2 records left over from before the task
    QTest::addColumn<QList<int>>("answers"); // one per verify packet, then status `otherwise`
    QTest::addColumn<int>("otherwise");      // status for further verifies, or kNoAnswer
    QTest::addColumn<int>("packets");
    QTest::addColumn<QString>("exception");
    QTest::addColumn<bool>("value");

    const QList<int> none;
    // Seven verifies of 1 answered with status 1, which does not count, then three verifies of 0
    // of which the third is acknowledged.
    QList<int> oneNeverZeroThird(7, 1);
    oneNeverZeroThird << 1 << 1 << 2;
    // Twenty-one zeros cover the whole first pass (5 + 7 + 5 + 7 = 24 packets, 14 verifies) and
    // the seven verifies of 1 in the second pass; the 22nd answer, status 2, acknowledges the
    // first verify of 0.
    QList<int> secondPassZeroFirstTry(21, 0);
    secondPassZeroFirstTry << 2;

    // clang-format off
    QTest::newRow("1 at once")                 << false << 3 << 0 << QList<int>{2} << 1 << 5 + 1 << "" << true;
    QTest::newRow("0 first, 0 at once")        << true << 3 << 0 << QList<int>{2} << 1 << 5 + 1 << "" << false;
    QTest::newRow("1 never, 0 on third try")   << false << 3 << 0 << oneNeverZeroThird << 1 << 5 + 7 + 5 + 3 << "" << false;
    QTest::newRow("second pass")               << false << 3 << 0 << secondPassZeroFirstTry << 0 << 24 + 5 + 7 + 5 + 1 << "" << false;
    // Status 1 never acknowledges: three passes of 24 packets are sent, then the read throws
    // CvBitRead.
    QTest::newRow("status 1 never counts")     << false << 3 << 0 << none << 1 << 72 << "CvBitRead" << false;
    QTest::newRow("status 0 never counts")     << true << 3 << 0 << none << 0 << 72 << "CvBitRead" << false;
    // The retries count passes; with 1 left, a single pass of 24 packets is sent before the throw.
    QTest::newRow("one retry left")            << false << 1 << 0 << none << 1 << 24 << "CvBitRead" << false;
    // With no retries left, nothing is sent and the read throws at once.
    QTest::newRow("no retries on entry")       << false << 0 << 0 << none << 2 << 0 << "CvBitRead" << false;
    // The two status-2 records fed in beforehand are not taken as answers. The first verify's
    // status 1 does not count, and the second verify's status 2 gives true after 5 + 2 packets.
    QTest::newRow("stale acks ignored")        << false << 3 << 2 << QList<int>{1, 2} << 1 << 5 + 2 << "" << true;
    // Without an answer the read stops after the resets and the first verify.
    QTest::newRow("no answer")                 << false << 3 << 0 << none << kNoAnswer << 5 + 1 << "NoResponse" << false;
    // clang-format on
}

void TestNmraTasks::readCvBit()
{
    QFETCH(bool, zeroFirst);
    QFETCH(int, retriesOnEntry);
    QFETCH(int, staleAcks);
    QFETCH(QList<int>, answers);
    QFETCH(int, otherwise);
    QFETCH(int, packets);
    QFETCH(QString, exception);
    QFETCH(bool, value);

    TaskBench bench;
    for (int i = 0; i < staleAcks; ++i)
        bench.comm->taskWorker.onAckRecord(ScriptedResponder::ack(2));
    queueAnswers(bench.responder, answers);
    // Answers every verify left over once the queued answers are used up.
    bench.responder.setAckScript([otherwise](const SentFrame &) -> std::optional<AckRecord> {
        if (otherwise == kNoAnswer)
            return std::nullopt;
        return ScriptedResponder::ack(quint8(otherwise));
    });
    const WorkerOutcome out = runOnWorker(*bench.comm, [&](TaskWorker *w) {
        DccTaskReadCvBitInServiceMode task(28, 5, zeroFirst);
        // Set after construction, so the task starts with the row's retry count.
        task.retries = retriesOnEntry;
        return task.execute(w, true);
    }, kRunTimeoutMs);
    QVERIFY(out.finished);
    QCOMPARE(exceptionName(out), exception);
    QCOMPARE(bench.responder.packets().size(), packets);
    if (exception.isEmpty())
        QCOMPARE(std::get<bool>(out.result), value);
    // Every packet must decode cleanly and pass its checksum.
    for (const SentFrame &f : bench.responder.packets())
        QVERIFY2(f.wellFormed && f.checkOk, qPrintable(f.describe()));
}

// The exact packets of "1 never, 0 on third try": resets, the verifies for 1, resets, the
// verifies for 0, with the trace showing the packet text without leading zeros.
void TestNmraTasks::readCvBitFrames()
{
    TaskBench bench;
    QList<int> answers(7, 1);
    answers << 1 << 1 << 2;
    queueAnswers(bench.responder, answers);
    const WorkerOutcome out = runOnWorker(*bench.comm, [&](TaskWorker *w) {
        return DccTaskReadCvBitInServiceMode(28, 5, false).execute(w, false);
    }, kRunTimeoutMs);
    QVERIFY(out.finished);
    QVERIFY(!out.exception);
    // CV index 28 is 0x1C. The last byte is 0xE0 | data bit << 3 | bit number, so bit 5 with value
    // 1 gives ED and with value 0 gives E5.
    const QString verify1 = QStringLiteral("a @21 &20000 78 1C ED");
    const QString verify0 = QStringLiteral("a @21 &20000 78 1C E5");
    QCOMPARE(bench.responder.describeFrames(), times(5, reset21) + times(7, verify1) + times(5, reset21) + times(3, verify0));
    QVERIFY(bench.recorder.traces(3).contains(QStringLiteral("Posílám 78 1C ED")));
    // A reset appears in the trace as "00 00".
    QVERIFY(bench.recorder.traces(3).contains(QStringLiteral("Posílám 00 00")));
}

// ---- read CV byte -----------------------------------------------------------------------------

void TestNmraTasks::readCvAssemblesBitZeroFirst()
{
    TaskBench bench;
    DirectModeDecoder decoder;
    // 0xA5 is 1010 0101, four ones and four zeros.
    decoder.setCv(300, 0xA5);
    bench.responder.setAckScript(decoder.script());
    const WorkerOutcome out = runOnWorker(*bench.comm, [&](TaskWorker *w) {
        return DccTaskReadCvInServiceMode(300).execute(w, false);
    }, kRunTimeoutMs);
    QVERIFY(out.finished);
    QVERIFY(!out.exception);
    QCOMPARE(std::get<int>(out.result), 0xA5);
    QCOMPARE(bench.recorder.eventsOf<TilvaronCv>().size(), 0); // postEvents false

    // Bits in order 0..7, each first verified as 1: true, false, true, false, false, true, false, true.
    QList<int> bitsAsked;
    QList<bool> bitValues;
    for (const SentFrame &f : bench.responder.packets()) {
        if (!f.isAckDetect())
            continue;
        // 79 is 0x78 with the top bits of 300 added, and 2C is its low byte.
        QCOMPARE(f.payload.left(2), QByteArray::fromHex("792C"));
        // The low three bits of the last byte are the bit number being asked about.
        const int bit = quint8(f.payload[2]) & 7;
        if (bitsAsked.isEmpty() || bitsAsked.back() != bit) {
            bitsAsked.append(bit);
            QCOMPARE(quint8(f.payload[2]) & 0x08, 0x08); // 1 is tried first
        }
    }
    for (int bit = 0; bit < 8; ++bit)
        bitValues.append((0xA5 >> bit) & 1);
    QCOMPARE(bitsAsked, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    QCOMPARE(bitValues, (QList<bool>{true, false, true, false, false, true, false, true}));
    // A 1 costs 5 + 1 packets, a 0 5 + 7 + 5 + 1.
    QCOMPARE(bench.responder.packets().size(), 4 * 6 + 4 * 18);
}

void TestNmraTasks::readCvQueuedPostsEvent()
{
    TaskBench bench;
    DirectModeDecoder decoder;
    decoder.setCv(7, 0x3C);
    bench.responder.setAckScript(decoder.script());
    // Queued, the byte read posts its value as one event.
    bench.comm->taskWorker.enqueue(new DccTaskReadCvInServiceMode(7));
    QVERIFY(bench.recorder.waitForTaskEnds(1, kRunTimeoutMs));
    const auto cvs = bench.recorder.eventsOf<TilvaronCv>();
    QCOMPARE(cvs.size(), 1);
    QCOMPARE(cvs[0]->cv, 7);
    QCOMPARE(cvs[0]->value, 0x3C);
    // An NMRA read reports consist ID 0.
    QCOMPARE(cvs[0]->consistId, 0);
}

void TestNmraTasks::readCvBitFailureEndsByteRead()
{
    TaskBench bench;
    // Every verify gets status 1, which never acknowledges, so the first bit throws CvBitRead.
    bench.responder.setAckScript([](const SentFrame &) { return ScriptedResponder::ack(1); });
    bench.comm->taskWorker.enqueue(new DccTaskReadCvInServiceMode(7));
    QVERIFY(bench.recorder.waitForTaskEnds(1, kRunTimeoutMs));
    // The failure is recorded as the type of the exception that ended the byte read.
    QCOMPARE(bench.recorder.failureOf(typeid(DccTaskReadCvInServiceMode)),
             std::optional<std::type_index>(typeid(CvBitReadException)));
    QCOMPARE(bench.responder.packets().size(), 72); // the first bit, nothing after it
    QCOMPARE(bench.recorder.eventsOf<TilvaronCv>().size(), 0);
}

// ---- addresses --------------------------------------------------------------------------------

void TestNmraTasks::readAddress_data()
{
    QTest::addColumn<bool>("longTask"); // DccTaskReadLongAddress instead of DccTaskReadDecoderAddress
    QTest::addColumn<int>("cv29");
    QTest::addColumn<int>("cv1");
    QTest::addColumn<int>("cv17");
    QTest::addColumn<int>("cv18");
    QTest::addColumn<DccAddress>("address");
    QTest::addColumn<QList<int>>("cvsRead"); // indexes, in order

    // clang-format off
    QTest::newRow("long 1000")           << false << 0x26 << 3 << 0xC3 << 0xE8 << DccAddress{1000, 2} << QList<int>{28, 16, 17};
    // CV29 bit 5 is clear, so only CV1 (index 0) is read after CV29.
    QTest::newRow("short 3")             << false << 0x06 << 3 << 0xC3 << 0xE8 << DccAddress{3, 1} << QList<int>{28, 0};
    // CV1 is taken whole: 0x83 is not masked to seven bits.
    QTest::newRow("CV1 not masked")      << false << 0x00 << 0x83 << 0 << 0 << DccAddress{0x83, 1} << QList<int>{28, 0};
    // Only the low six bits of CV17 count: (0x3F << 8) | 0xFF = 0x3FFF.
    QTest::newRow("CV17 top bits masked") << false << 0xFF << 0 << 0xFF << 0xFF << DccAddress{0x3FFF, 2} << QList<int>{28, 16, 17};
    // The long-address task reads CV17 and CV18 without looking at CV29, which is 0 here.
    QTest::newRow("long task alone")     << true << 0x00 << 3 << 0xC3 << 0xE8 << DccAddress{1000, 2} << QList<int>{16, 17};
    // clang-format on
}

void TestNmraTasks::readAddress()
{
    QFETCH(bool, longTask);
    QFETCH(int, cv29);
    QFETCH(int, cv1);
    QFETCH(int, cv17);
    QFETCH(int, cv18);
    QFETCH(DccAddress, address);
    QFETCH(QList<int>, cvsRead);

    TaskBench bench;
    DirectModeDecoder decoder;
    // The indexes count from 0: index 28 is CV29, 0 is CV1, 16 is CV17 and 17 is CV18.
    decoder.setCv(28, quint8(cv29));
    decoder.setCv(0, quint8(cv1));
    decoder.setCv(16, quint8(cv17));
    decoder.setCv(17, quint8(cv18));
    bench.responder.setAckScript(decoder.script());
    const WorkerOutcome out = runOnWorker(*bench.comm, [&](TaskWorker *w) {
        // postEvents true: the address tasks post nothing all the same.
        return longTask ? DccTaskReadLongAddress().execute(w, true) : DccTaskReadDecoderAddress().execute(w, true);
    }, kRunTimeoutMs);
    QVERIFY(out.finished);
    QVERIFY(!out.exception);
    QCOMPARE(std::get<DccAddress>(out.result), address);
    // The CVs must be asked about in exactly this order, with none skipped or added.
    QCOMPARE(verifiedCvs(bench.responder.packets()), cvsRead);
    QCOMPARE(bench.recorder.eventsOf<TilvaronCv>().size(), 0);
}

QTEST_GUILESS_MAIN(TestNmraTasks)
#include "tst_nmratasks.moc"
