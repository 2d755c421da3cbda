// CV reads against a simulated device that holds replies back past the worker's wait. A reply
// that comes late must never be taken for the answer to a later question: every value reported
// is the one the coach holds, and a bit that cannot be told is a failure, never a guess.
#include "eventrecorder.h"
#include "ptycomm.h"
#include "ptyserver.h"
#include "taskexceptions.h"
#include "tasks/kyr/dcctaskkyrreadbyte.h"
#include "tilvaronevents.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtTest>

namespace {

QtMessageHandler testlibHandler = nullptr;

// The worker's and the link's debug lines run to thousands per row; the rest still reaches QtTest.
void withoutDebugLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg)
        testlibHandler(type, context, message);
}

} // namespace

using tilvaronsim::FaultPlan;
using tilvaronsim::PtyServer;
using tilvaronsim::TilvaronSimulator;

class TestKyrLateReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testlibHandler = qInstallMessageHandler(withoutDebugLines); }
    void readMatchesMemory_data();
    void readMatchesMemory();
};

void TestKyrLateReplies::readMatchesMemory_data()
{
    QTest::addColumn<int>("cvCount");
    QTest::addColumn<int>("lateFrame");  // the reply to this frame is late (from 1)
    QTest::addColumn<int>("lateEvery");  // the reply to every n-th frame is late
    QTest::addColumn<double>("lateChance");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("delayMaxMs"); // above delayMs: each delay drawn from the range
    QTest::addColumn<int>("minLate");    // late replies the read must have met
    QTest::addColumn<int>("minRead");    // CVs that must be reported; the others may fail

    // The wait for a reply is 2000 ms. Frame 7 asks whether bit 3 of CV1 is 1, frame 8 whether
    // it is 0: the late reply lands in the next question's wait, in the same burst as its reply.
    QTest::newRow("one late reply, 2.1 s") << 4 << 7 << 0 << 0.0 << 2100 << 0 << 1 << 4;
    QTest::newRow("one late reply, 2.5 s") << 4 << 8 << 0 << 0.0 << 2500 << 0 << 1 << 4;
    QTest::newRow("one late reply, 3.5 s") << 4 << 7 << 0 << 0.0 << 3500 << 0 << 1 << 4;
    QTest::newRow("one late reply, 5 s") << 4 << 8 << 0 << 0.0 << 5000 << 0 << 1 << 4;
    QTest::newRow("32 late replies in a 64-CV read") << 64 << 0 << 32 << 0.0 << 2100 << 2600 << 32 << 64;
    // About 10 % of the replies, so some bits meet two late replies in a row; a bit gives up
    // (NoResponseException) only after five, and never reports a wrong value.
    QTest::newRow("10 % late at random, 2.1 to 5 s") << 8 << 0 << 0 << 0.1 << 2100 << 5000 << 5 << 7;
}

void TestKyrLateReplies::readMatchesMemory()
{
    QFETCH(int, cvCount);
    QFETCH(int, lateFrame);
    QFETCH(int, lateEvery);
    QFETCH(double, lateChance);
    QFETCH(int, delayMs);
    QFETCH(int, delayMaxMs);
    QFETCH(int, minLate);
    QFETCH(int, minRead);

    PtyServer server(1);
    QByteArray cvs(64, '\0');
    QRandomGenerator random(61);
    for (char &c : cvs)
        c = char(random.bounded(256));
    cvs[46] = char(quint8(cvs[46]) & 0x7F); // bit 7 of CV47 is the presence probe's question, always answered
    server.withSimulator([&](TilvaronSimulator &sim) {
        sim.train().coach(0).setConsistId(1);
        for (int i = 0; i < 64; ++i)
            sim.train().coach(0).memory().setCv(i, quint8(cvs[i]));
        FaultPlan faults;
        faults.lateReplyToFrame = lateFrame;
        faults.lateReplyEvery = lateEvery;
        faults.lateReplyProbability = lateChance;
        faults.seed = 10;
        faults.lateReplyDelay = std::chrono::milliseconds(delayMs);
        faults.lateReplyDelayMax = std::chrono::milliseconds(delayMaxMs);
        sim.setFaults(faults);
    });
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto comm = std::make_unique<PtyComm>();
    QVERIFY(comm->open(server.slavePath()));
    EventRecorder recorder(*comm);
    // Also when an assertion fails: the reads not begun are dropped and the worker ends while the
    // link still carries the running one's frames, before the recorder goes.
    const auto stopWorker = qScopeGuard([&] {
        if (comm)
            comm->shutDown();
        comm.reset();
    });

    for (int i = 0; i < cvCount; ++i)
        comm->readByte(i, 1, DccAddress{}, 12);
    // 16 questions per CV answered at once, plus for each late reply its delay and the settling.
    const int expectedLate = lateEvery > 0 ? cvCount * 17 / lateEvery + 1 : lateChance > 0 ? int(cvCount * 20 * lateChance) : 1;
    const int limitMs = 30000 + expectedLate * (qMax(delayMs, delayMaxMs) + 2000);
    QVERIFY(recorder.waitForTaskEnds(cvCount, limitMs, std::type_index(typeid(DccTaskKyrReadByte))));
    const int late = server.withSimulator([](TilvaronSimulator &sim) { return sim.lateReplies(); });
    comm.reset();

    QStringList wrong;
    QList<int> reported;
    for (const auto &e : recorder.eventsOf<TilvaronCv>()) {
        reported.append(e->cv);
        if (e->value != quint8(cvs.at(e->cv)))
            wrong.append(QStringLiteral("CV%1: %2 reported, %3 held").arg(e->cv + 1).arg(e->value).arg(quint8(cvs.at(e->cv))));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
    QCOMPARE(reported.size(), int(QSet<int>(reported.begin(), reported.end()).size())); // each CV once

    int failures = 0;
    for (const auto &r : recorder.taskRecords()) {
        if (r.kind != EventRecorder::TaskRecord::Failed)
            continue;
        ++failures;
        QVERIFY2(*r.exception == std::type_index(typeid(NoResponseException)), r.exception->name());
    }
    QCOMPARE(reported.size() + failures, cvCount);
    QVERIFY2(reported.size() >= minRead, qPrintable(QStringLiteral("%1 failed").arg(failures)));
    QVERIFY2(late >= minLate, qPrintable(QStringLiteral("only %1 late replies").arg(late)));
    qInfo("%d late replies, %d of %d CVs read, %d failed", late, int(reported.size()), cvCount, failures);
}

QTEST_GUILESS_MAIN(TestKyrLateReplies)
#include "tst_kyrlatereplies.moc"
