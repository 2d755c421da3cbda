// The periodic traffic of the window's ticks against the paced simulator on a pseudo-terminal:
// the scan's assigns never ask a coach twice, and the user's key packets do not wait behind the
// presence check.
#include "../device/messagelog.h"
#include "eventrecorder.h"
#include "ptycomm.h"
#include "ptyserver.h"
#include "sentframe.h"
#include "tasks/kyr/dcctaskkyrassignids.h"
#include "tasks/kyr/dcctaskkyrcheckidpresence.h"
#include "tasks/kyr/dcctaskkyrreaddecoderinfo.h"
#include "tasks/kyr/dcctasknewkyrreadtxtid.h"
#include "tilvaronevents.h"

#include <QMutex>
#include <QTimer>
#include <QtTest>

using tilvaronsim::LinkPacing;
using tilvaronsim::PtyServer;
using tilvaronsim::TilvaronSimulator;

namespace {

constexpr int kWaitMs = 120000;
constexpr int kCoaches = 3;

// A scanned train on a serially paced pty and the link opened on it; the link goes first.
struct Bench {
    Bench()
    {
        server.withSimulator([](TilvaronSimulator &sim) {
            for (int i = 0; i < kCoaches; ++i) {
                sim.train().coach(i).setConsistId(i + 1);
                sim.train().coach(i).setEndMark(1);
            }
            sim.setPacing(LinkPacing::serialModel());
        });
        QObject::connect(link.get(), &DeviceComm::writeDataRequest, link.get(), [this](const QByteArray &raw) {
            QMutexLocker locker(&mutex);
            sent.append(decodeSentFrame(raw));
        }, Qt::DirectConnection);
    }
    ~Bench() { link.reset(); }

    bool start() { return server.start() && link->open(server.slavePath()); }

    QList<SentFrame> frames() const
    {
        QMutexLocker locker(&mutex);
        return sent;
    }
    qsizetype frameCount() const { return frames().size(); }

    bool waitUntilIdle() { return recorder.waitUntil([this] { return link->taskWorker.waitingCount() == 0; }, kWaitMs); }

    PtyServer server{kCoaches};
    std::unique_ptr<PtyComm> link = std::make_unique<PtyComm>();
    EventRecorder recorder{*link};
    mutable QMutex mutex; // guards sent against the worker thread
    QList<SentFrame> sent;
};

int newCoaches(const EventRecorder &recorder)
{
    int n = 0;
    for (const auto &e : recorder.eventsOf<KyrConsistIdPresent>())
        n += e->isNew ? 1 : 0;
    return n;
}

} // namespace

class TestKyrPeriodic : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true")); }
    void answeredCoachIsNotAskedAgain();
    void twoOffersInOneTurnQueueOneAssign_data();
    void twoOffersInOneTurnQueueOneAssign();
    void noAssignBeyondTheLastConsistId_data();
    void noAssignBeyondTheLastConsistId();
    void keyGoesBeforeThePresenceCheck();
};

// The window takes a coach in only when it handles the coach's presence event; until then its
// tick keeps offering the same ID. Here it never does: the ticks must still not ask the coach
// again while its follow-up reads are queued.
void TestKyrPeriodic::answeredCoachIsNotAskedAgain()
{
    Bench b;
    QVERIFY(b.start());
    QTimer tick;
    tick.setInterval(200);
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, b.link.get(), [&] {
        if (++ticks > 10)
            tick.stop();
        else
            b.link->offerConsistId(1);
    });
    tick.start();
    QVERIFY(b.recorder.waitUntil([&] { return !tick.isActive(); }, kWaitMs));
    QVERIFY(b.waitUntilIdle());
    QVERIFY(b.recorder.waitForTaskEnds(1, kWaitMs, std::type_index(typeid(DccTaskNewKyrReadTxtId))));

    QCOMPARE(newCoaches(b.recorder), 1);
    QCOMPARE(b.recorder.taskEnds(std::type_index(typeid(DccTaskKyrAssignIds))), 1);
    QCOMPARE(b.recorder.taskEnds(std::type_index(typeid(DccTaskKyrReadDecoderInfo))), 1);
    QCOMPARE(b.recorder.taskEnds(std::type_index(typeid(DccTaskNewKyrReadTxtId))), 1);
}

void TestKyrPeriodic::twoOffersInOneTurnQueueOneAssign_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("same ID") << 1 << 1;
    QTest::newRow("next ID") << 1 << 2;
}

// Frames go out and replies come in only through this thread's event loop, so the first assign
// is still queued or running when the second offer comes: it must not be queued beside it.
void TestKyrPeriodic::twoOffersInOneTurnQueueOneAssign()
{
    QFETCH(int, first);
    QFETCH(int, second);
    MessageLog log;
    Bench b;
    QVERIFY(b.start());
    b.link->offerConsistId(first);
    b.link->offerConsistId(second);
    QVERIFY(b.waitUntilIdle());
    QCOMPARE(log.queuedTasks().filter(QStringLiteral("DccTaskKyrAssignIds")),
             QStringList{QStringLiteral("DccTaskKyrAssignIds 3")});
}

void TestKyrPeriodic::noAssignBeyondTheLastConsistId_data()
{
    QTest::addColumn<int>("consistId");
    QTest::addColumn<int>("assigns");
    QTest::newRow("31, the last") << 31 << 1;
    QTest::newRow("32") << 32 << 0;
    QTest::newRow("0") << 0 << 0;
}

void TestKyrPeriodic::noAssignBeyondTheLastConsistId()
{
    QFETCH(int, consistId);
    QFETCH(int, assigns);
    MessageLog log;
    Bench b;
    QVERIFY(b.start());
    b.link->offerConsistId(consistId);
    QVERIFY(b.waitUntilIdle());
    QCOMPARE(int(log.queuedTasks().count(QStringLiteral("DccTaskKyrAssignIds 3"))), assigns);
}

// A key's packets reach the link while the presence check of 31 IDs still asks: at most the
// question in flight when the key was pressed, and the one asked meanwhile, go before them.
void TestKyrPeriodic::keyGoesBeforeThePresenceCheck()
{
    Bench b;
    QVERIFY(b.start());
    b.link->checkIdPresence(31);
    QVERIFY(b.recorder.waitUntil([&] { return b.frameCount() >= 2; }, kWaitMs));
    const qsizetype atPress = b.frameCount();
    b.link->sendFunctionGroups({3, DccAddress::PrimaryShort}, 1);
    QVERIFY(b.recorder.waitForTaskEnds(4, kWaitMs));

    const QList<SentFrame> frames = b.frames();
    qsizetype key = atPress;
    while (key < frames.size() && frames[key].isAckDetect())
        ++key;
    QVERIFY2(key < frames.size(), "the key's packets were never sent");
    QVERIFY2(key - atPress <= 2, qPrintable(QStringLiteral("%1 questions before the key").arg(key - atPress)));
    QCOMPARE(std::count_if(frames.begin(), frames.end(), [](const SentFrame &f) { return f.isAckDetect(); }), 31);
}

QTEST_MAIN(TestKyrPeriodic)
#include "tst_kyrperiodic.moc"
