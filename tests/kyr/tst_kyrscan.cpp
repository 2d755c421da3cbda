// The formation scan: handing out a consist ID, probing the IDs handed out, and the firmware
// version read that follows a new coach.
#include "kyr/kyrtesthelpers.h"

#include "eventrecorder.h"
#include "taskbench.h"
#include "tasks/kyr/dcctaskkyrassignids.h"
#include "tasks/kyr/dcctaskkyrcheckidpresence.h"
#include "tasks/kyr/dcctaskkyrreaddecoderinfo.h"
#include "tasks/kyr/dcctasknewkyrreadtxtid.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QtTest>

namespace {

// Upper bound for every wait in these tests; a wait that runs past it fails the check instead of
// hanging.
constexpr int kWaitMs = 45000;

// "id:endMark" per event, "-" for no end mark, "+" appended for a new ID.
QString presence(const QList<QSharedPointer<KyrConsistIdPresent>> &events)
{
    // Builds one token per event, in recorded order, joined by spaces. For example, ID 3 with end
    // mark 5, newly assigned, gives "3:5+", and ID 2 with no end mark gives "2:-". Comparing
    // strings shows the whole event list at once when a check fails.
    QStringList parts;
    for (const auto &e : events)
        parts.append(QStringLiteral("%1:%2%3").arg(e->consistId)
                         .arg(e->endMark ? QString::number(*e->endMark) : QStringLiteral("-"),
                              e->isNew ? QStringLiteral("+") : QString()));
    return parts.join(' ');
}

} // namespace

class TestKyrScan : public QObject
{
    Q_OBJECT

private slots:
    void assign_data();
    void assign();
    void presenceCheck_data();
    void presenceCheck();
    void decoderInfo();
};

void TestKyrScan::assign_data()
{
    // The status and data columns make the one scripted acknowledgement, narrowed to quint8 and
    // qint16; data -300 still fits qint16.
    QTest::addColumn<int>("status"); // -1: no reply frame
    QTest::addColumn<int>("data");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("events");

    // Only status 2 posts a presence event, with the data as its end mark. Status 1 and 0 finish
    // without one. With no reply frame the task throws instead.
    QTest::newRow("coach answers") << 2 << 5 << "done" << "3:5+";
    QTest::newRow("negative end mark keeps its sign") << 2 << -300 << "done" << "3:-300+";
    QTest::newRow("end mark 0") << 2 << 0 << "done" << "3:0+";
    QTest::newRow("acknowledged without module data") << 1 << 5 << "done" << "";
    QTest::newRow("nobody answers") << 0 << 0 << "done" << "";
    QTest::newRow("no reply frame") << -1 << 0 << "NoResponseException" << "";
}

void TestKyrScan::assign()
{
    QFETCH(int, status);
    QFETCH(int, data);
    QFETCH(QString, outcome);
    QFETCH(QString, events);

    ScriptedDecoder coach; // outlives the worker, which calls its script
    TaskBench bench;
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    if (status < 0)
        responder.queueNoAnswer();
    else
        responder.queueAck(ScriptedResponder::ack(quint8(status), qint16(data)));
    // The follow-up reads find coach 3 with firmware 0x11 and text "AB".
    coach.consistId = 3;
    coach.cv[46] = 0x11;
    coach.text.replace(0, 2, "AB");
    responder.setAckScript([&](const SentFrame &f) { return coach.answer(f); });

    // The assignment of ID 3 runs inside a task on the worker, so any exception it throws comes
    // back in the outcome rather than ending the test.
    const WorkerOutcome out = runOnWorker(comm, [](TaskWorker *w) {
        return DccTaskKyrAssignIds(3).execute(w, false);
    }, kWaitMs, 3);
    QCOMPARE(outcomeText(out), outcome);
    // Whatever the reply, the assignment frame is the first one sent, so it can be checked byte
    // for byte in every row.
    QCOMPARE(responder.packets().first().describe(), QStringLiteral("a @12 &12000 00 1A 23 00 00"));

    if (events.isEmpty()) {
        // Nothing posted and nothing queued: the test body is the only task that ran.
        QVERIFY(recorder.waitForTaskEnds(1, kWaitMs));
        // A task queued now runs after anything the assignment queued.
        QVERIFY(runOnWorker(comm, [](TaskWorker *) { return TaskResult(); }, kWaitMs).finished);
        // Two ends: the test body's task and the empty task queued after it.
        QVERIFY(recorder.waitForTaskEnds(2, kWaitMs));
        QCOMPARE(recorder.taskEnds(), 2);
        // Only the assignment frame went out, so no follow-up read was queued.
        QCOMPARE(responder.packets().size(), 1);
        QCOMPARE(presence(recorder.eventsOf<KyrConsistIdPresent>()), QString());
        return;
    }
    // The firmware version (priority 1) and the text ID (priority 0) are read next, in that order.
    QVERIFY(recorder.waitForTaskEnds(1, kWaitMs, std::type_index(typeid(DccTaskNewKyrReadTxtId))));
    QCOMPARE(presence(recorder.eventsOf<KyrConsistIdPresent>()), events);
    // Collects start records in order; with the test body first, the two follow-ups must fill
    // slots 1 and 2 and nothing else may start.
    QList<std::type_index> started;
    for (const auto &r : recorder.taskRecords())
        if (r.kind == EventRecorder::TaskRecord::Started)
            started.append(r.task);
    QCOMPARE(started.size(), 3);
    QCOMPARE(started[1], std::type_index(typeid(DccTaskKyrReadDecoderInfo)));
    QCOMPARE(started[2], std::type_index(typeid(DccTaskNewKyrReadTxtId)));
    const auto info = recorder.eventsOf<DccDecoderManufacturingInfo>();
    QCOMPARE(info.size(), 1);
    QCOMPARE(info[0]->fwVersion, std::optional<int>(0x11));
    QCOMPARE(info[0]->consistId, 3);
    const auto texts = recorder.eventsOf<DccTxtId>();
    // The text read posts 13 DccTxtId events; only the last carries the whole text.
    QCOMPARE(texts.size(), 13);
    QCOMPARE(texts.last()->txtId, std::optional<QByteArray>("AB"));
    QCOMPARE(texts.last()->consistId, 3);
}

void TestKyrScan::presenceCheck_data()
{
    QTest::addColumn<int>("count");
    // Read two at a time; an odd trailing entry is ignored by the queueing loop.
    QTest::addColumn<QList<int>>("answers"); // status, data pairs; status -1: no reply frame
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("packets");

    // Count 0 sends no probe. In "second coach missing", status 0 for ID 2 gives "2:-", and the
    // pair 2, -1 gives ID 3 end mark -1. A missing reply stops the probe after two frames and
    // keeps the event already posted.
    QTest::newRow("count 0") << 0 << QList<int>{} << "done" << "" << 0;
    QTest::newRow("second coach missing") << 3 << QList<int>{2, 7, 0, 0, 2, -1} << "done" << "1:7 2:- 3:-1" << 3;
    QTest::newRow("acknowledgement without module data is no coach") << 2 << QList<int>{1, 9, 2, 4} << "done"
                                                                      << "1:- 2:4" << 2;
    QTest::newRow("no reply ends the probe") << 3 << QList<int>{2, 1, -1, 0} << "NoResponseException" << "1:1" << 2;
}

void TestKyrScan::presenceCheck()
{
    QFETCH(int, count);
    QFETCH(QList<int>, answers);
    QFETCH(QString, outcome);
    QFETCH(QString, events);
    QFETCH(int, packets);

    TaskBench bench;
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    // `i + 1 < size` keeps answers[i + 1] in range for every pair read.
    for (int i = 0; i + 1 < answers.size(); i += 2) {
        if (answers[i] < 0)
            responder.queueNoAnswer();
        else
            responder.queueAck(ScriptedResponder::ack(quint8(answers[i]), qint16(answers[i + 1])));
    }
    // Captured by value because the lambda runs on the worker thread.
    const WorkerOutcome out = runOnWorker(comm, [=](TaskWorker *w) {
        return DccTaskKyrCheckIdPresence(count).execute(w, false);
    }, kWaitMs, 2);
    QCOMPARE(outcomeText(out), outcome);
    QCOMPARE(presence(recorder.eventsOf<KyrConsistIdPresent>()), events);
    const QList<SentFrame> sent = responder.packets();
    QCOMPARE(sent.size(), packets);
    // Probe frames differ only in the fourth byte, which rises by one per ID: "A1", "A2", "A3" for
    // three. Upper-case hex matches describe().
    for (int i = 0; i < sent.size(); ++i)
        QCOMPARE(sent[i].describe(), QStringLiteral("a @12 &12000 00 1A %1 2E 07").arg(QString::number(0xA1 + i, 16).toUpper()));
}

void TestKyrScan::decoderInfo()
{
    ScriptedDecoder coach; // outlives the worker, which calls its script
    TaskBench bench;
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    coach.consistId = 7;
    // 0x9C (156) is above the signed-char range; the expected fwVersion 0x9C shows the byte is
    // read back unsigned.
    coach.cv[46] = char(0x9C);
    responder.setAckScript([&](const SentFrame &f) { return coach.answer(f); });

    // Enqueued on the worker directly, not run in a test-body task, so its own end is the first
    // one recorded.
    comm.taskWorker.enqueue(new DccTaskKyrReadDecoderInfo(7, 1));
    QVERIFY(recorder.waitForTaskEnds(1, kWaitMs));
    const auto info = recorder.eventsOf<DccDecoderManufacturingInfo>();
    QCOMPARE(info.size(), 1);
    QCOMPARE(info[0]->fwVersion, std::optional<int>(0x9C));
    QCOMPARE(info[0]->consistId, 7);
    // Only the firmware version is filled; every other manufacturing field stays empty.
    QVERIFY(!info[0]->decoderType && !info[0]->pcbType && !info[0]->hwVersion && !info[0]->serialNumber
            && !info[0]->productionDate);
    QCOMPARE(recorder.count<TilvaronCv>(), 0); // the nested byte read posts nothing
    const QList<SentFrame> sent = responder.packets();
    // The one version read takes sixteen frames in all; only the first is checked exactly.
    QCOMPARE(sent.size(), 16);
    QCOMPARE(sent[0].describe(), QStringLiteral("a @12 &300 00 1A A7 2E 08"));
}

QTEST_GUILESS_MAIN(TestKyrScan)
#include "tst_kyrscan.moc"
