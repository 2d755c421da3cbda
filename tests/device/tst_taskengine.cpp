// The task engine's calls at its own level: what stopping, shutting down, a removal and the
// questions about the queue do with a given queue, running task and device, against the
// simulated device behind a pseudo-terminal; and the engine's rules for late replies.
#include "device/messagelog.h"
#include "eventrecorder.h"
#include "ptycomm.h"
#include "ptyserver.h"
#include "scriptedresponder.h"
#include "sentframe.h"
#include "taskbench.h"
#include "taskexceptions.h"
#include "tasks/kyr/dcctaskkyrreadbit.h"
#include "tasks/kyr/dcctaskkyrreadbyte.h"
#include "tasks/kyr/dcctasknewkyrreadtxtid.h"
#include "tasks/kyr/trainformationconfig.h"
#include "tilvaronevents.h"
#include "tilvaronsimulator.h"
#include "workerrun.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int kWaitMs = 30000;
const DccAddress kAddress{3, DccAddress::PrimaryShort};
constexpr quint32 kFunctions = 0x5;
constexpr int kCoaches = 3;
// CV6 of coach 1, the value the running read must bring back.
constexpr int kReadIndex = 5;
constexpr int kReadValue = 0x5A;

// The engine's calls whose names and forms change with its interface; everything else in this
// file goes through behaviour. "Unless waiting" queues the periodic request as a timer tick does.
namespace calls {
bool hasUserWork(const TilvaronComm &comm) { return comm.hasUserWork(); }
bool hasUserWorkOrScanReads(const TilvaronComm &comm) { return comm.hasUserWorkOrScanReads(); }
void unlessWaiting(TilvaronComm &comm, TilvaronComm::TaskBatch request)
{
    std::vector<TilvaronComm::TaskBatch> requests;
    requests.push_back(std::move(request));
    comm.queueUnlessWaiting(std::move(requests));
}
void directionUnlessWaiting(TilvaronComm &comm, int direction)
{
    unlessWaiting(comm, TilvaronComm::speedDirectionTasks(kAddress, 0, direction));
}
void functionGroupsUnlessWaiting(TilvaronComm &comm, quint32 mask)
{
    unlessWaiting(comm, TilvaronComm::functionGroupsTasks(kAddress, mask));
}
void presenceUnlessWaiting(TilvaronComm &comm, int count)
{
    unlessWaiting(comm, TilvaronComm::checkIdPresenceTasks(count));
}
int pendingReplies(const TaskWorker &worker) { return worker.pendingReplies(); }
} // namespace calls

// Holds the worker inside the send of one packet, the n-th it emits from arming on: the task
// that sends it has begun and stays running until release(). The frame itself has been handed
// to the link already, so its reply still comes.
class PacketHold : public QObject
{
public:
    explicit PacketHold(TilvaronComm &comm) : worker(comm.taskWorker)
    {
        connect(&comm, &DeviceComm::writeDataRequest, this, [this](const QByteArray &raw) {
            if (QThread::currentThread() != &worker || !decodeSentFrame(raw).isPacket || countdown.load() == 0)
                return;
            if (--countdown != 0)
                return;
            reached.release();
            open.tryAcquire(1, kWaitMs);
        }, Qt::DirectConnection);
    }

    void atPacket(int n) { countdown = n; }
    bool waitReached() { return QTest::qWaitFor([this] { return reached.tryAcquire(); }, kWaitMs); }
    void release() { open.release(); }

private:
    const TaskWorker &worker;
    std::atomic<int> countdown{0};
    QSemaphore reached;
    QSemaphore open;
};

// Holds the worker at the start of its next wait for a reply, once the wait has begun (its
// debug line is written): what happens then happens during the wait. Use it while the worker
// writes no other lines, and keep it until the worker is idle again.
class WaitHold
{
public:
    WaitHold()
    {
        active() = this;
        previous = qInstallMessageHandler(&WaitHold::handle);
    }
    ~WaitHold()
    {
        open.release(8);
        qInstallMessageHandler(previous);
        active() = nullptr;
    }

    bool waitReached() { return reached.tryAcquire(1, kWaitMs); }
    void release() { open.release(); }

private:
    static WaitHold *&active()
    {
        static WaitHold *hold = nullptr;
        return hold;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        WaitHold *hold = active();
        if (!hold)
            return;
        hold->previous(type, context, message);
        if (message == QLatin1String("Waiting for a reply") && !hold->held.exchange(true)) {
            hold->reached.release();
            hold->open.tryAcquire(1, kWaitMs);
        }
    }

    QtMessageHandler previous = nullptr;
    std::atomic<bool> held{false};
    QSemaphore reached;
    QSemaphore open;
};

// The link opened on the simulated device's terminal, three coaches with their consist IDs.
// Torn down in dependency order: the held worker is let go and stopped before the link and the
// recorder go, and the device goes last.
struct Engine {
    tilvaronsim::PtyServer server{kCoaches};
    std::unique_ptr<PtyComm> comm = std::make_unique<PtyComm>();
    EventRecorder recorder{*comm};
    PacketHold hold{*comm};

    bool start()
    {
        server.withSimulator([](tilvaronsim::TilvaronSimulator &sim) {
            for (int i = 0; i < kCoaches; ++i)
                sim.train().coach(i).setConsistId(i + 1);
            sim.train().coach(0).memory().setCv(kReadIndex, kReadValue);
        });
        return server.start() && comm->open(server.slavePath());
    }

    // From now on the device answers nothing, as one that has gone.
    void silence()
    {
        server.withSimulator([](tilvaronsim::TilvaronSimulator &sim) {
            tilvaronsim::FaultPlan faults;
            faults.dropReplyProbability = 1.0;
            sim.setFaults(faults);
        });
    }

    ~Engine()
    {
        for (int i = 0; i < 8; ++i)
            hold.release();
        comm->shutDown();
        comm.reset();
    }
};

// Queues the request a word names, as the window does.
void request(TilvaronComm &comm, const QString &what)
{
    if (what == "read")
        comm.readByte(kReadIndex, 1, DccAddress{0, DccAddress::None}, 12);
    else if (what == "text write")
        comm.writeTxtId(1, QByteArray("Coach"));
    else if (what == "formation") {
        TrainFormationConfig config;
        config.address = 3;
        config.addressKind = DccAddress::PrimaryShort;
        config.coachCount = kCoaches;
        comm.configTrainFormation(config);
    } else if (what == "decoder info")
        comm.readDecoderInfo(1);
    else if (what == "text read")
        comm.readTxtId(1);
    else if (what == "direction")
        comm.sendSpeedDirection(kAddress, 0, 1);
    else if (what == "functions")
        comm.sendFunctionGroups(kAddress, kFunctions);
    else if (what == "assign")
        comm.assignIds(kCoaches);
    else if (what == "reset")
        comm.assignIds(0);
    else if (what == "presence")
        comm.checkIdPresence(kCoaches);
    else
        qFatal("unknown request %s", qPrintable(what));
}

const std::type_index kReadTask(typeid(DccTaskKyrReadByte));
const std::type_index kTextReadTask(typeid(DccTaskNewKyrReadTxtId));

} // namespace

class TestTaskEngine : public QObject
{
    Q_OBJECT

private slots:
    void calls_data();
    void calls();
    void shutDownWithAWorkerThatNeverStarted();
    void resetEndsTheReadsOfTheScanBefore_data();
    void resetEndsTheReadsOfTheScanBefore();
    void newLinkForgetsRepliesOfTheOldOne();
    void settlingWaitsForAQuietGap();
    void bitReadTakesFourLateAnswersAtMost();
};

// queue: requests queued behind the running one; running: the request whose task runs, held at
// its n-th packet ("functions@2"), or none; gone: the device answers nothing and the engine was
// told it has gone.
void TestTaskEngine::calls_data()
{
    QTest::addColumn<QStringList>("queue");
    QTest::addColumn<QString>("running");
    QTest::addColumn<bool>("gone");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("expected");

    using L = QStringList;
    // The user's own work, queued or running, holds the periodic traffic back; the follow-up reads
    // of a scan count only where asked for.
    QTest::newRow("idle: no user work") << L{} << "" << false << "hasUserWork" << "false";
    QTest::newRow("running read is user work") << L{} << "read" << false << "hasUserWork" << "true";
    QTest::newRow("queued read") << L{"read"} << "direction" << false << "hasUserWork" << "true";
    QTest::newRow("queued text write") << L{"text write"} << "direction" << false << "hasUserWork" << "true";
    QTest::newRow("queued formation write") << L{"formation"} << "direction" << false << "hasUserWork" << "true";
    QTest::newRow("periodic traffic is no user work")
        << L{"direction", "functions", "assign", "presence"} << "direction" << false << "hasUserWork" << "false";
    QTest::newRow("scan reads are no user work") << L{"decoder info", "text read"} << "direction" << false
                                                 << "hasUserWork" << "false";
    QTest::newRow("decoder info counts with scan reads") << L{"decoder info"} << "direction" << false
                                                         << "hasUserWorkOrScanReads" << "true";
    QTest::newRow("text read counts with scan reads") << L{"text read"} << "direction" << false
                                                      << "hasUserWorkOrScanReads" << "true";
    QTest::newRow("running read counts with scan reads") << L{} << "read" << false << "hasUserWorkOrScanReads"
                                                         << "true";
    QTest::newRow("traffic only, scan reads asked") << L{"presence"} << "direction" << false
                                                    << "hasUserWorkOrScanReads" << "false";

    // A periodic request is not queued again while an equal one waits; one that has begun no
    // longer waits.
    QTest::newRow("direction: equal one waits") << L{"direction"} << "read" << false << "direction 1" << "queues 0";
    QTest::newRow("direction: other direction waits") << L{"direction"} << "read" << false << "direction 0"
                                                      << "queues 1";
    QTest::newRow("direction: equal one runs") << L{} << "direction" << false << "direction 1" << "queues 1";
    QTest::newRow("functions: equal ones wait") << L{"functions"} << "read" << false << "functions 5" << "queues 0";
    QTest::newRow("functions: one equal packet waits") << L{"functions"} << "read" << false << "functions 6"
                                                       << "queues 0";
    QTest::newRow("functions: no equal packet waits") << L{"functions"} << "read" << false << "functions 550"
                                                      << "queues 3";
    QTest::newRow("functions: second runs, third waits") << L{} << "functions@2" << false << "functions 5"
                                                         << "queues 0";
    QTest::newRow("functions: third runs") << L{} << "functions@3" << false << "functions 5" << "queues 3";
    // The scan's offer of the next ID: one assign at a time, and a coach that has just answered
    // is not asked again while its reads wait, unless they are of the scan before a reset.
    QTest::newRow("offer: an assign waits") << L{"assign"} << "read" << false << "offer 1" << "queues 0";
    QTest::newRow("offer: an assign runs") << L{} << "assign" << false << "offer 1" << "queues 0";
    QTest::newRow("offer: the coach's scan read waits") << L{"text read"} << "read" << false << "offer 1"
                                                        << "queues 0";
    QTest::newRow("offer: its decoder info waits") << L{"decoder info"} << "read" << false << "offer 1"
                                                   << "queues 0";
    QTest::newRow("offer: another coach's scan read waits") << L{"text read"} << "read" << false << "offer 2"
                                                            << "queues 1";
    QTest::newRow("offer: a reset waits behind the scan read") << L{"text read", "reset"} << "read" << false
                                                               << "offer 1" << "queues 1";
    QTest::newRow("offer: the user's read of the coach") << L{"read"} << "direction" << false << "offer 1"
                                                         << "queues 1";
    QTest::newRow("presence: equal one waits") << L{"presence"} << "read" << false << "presence 3" << "queues 0";
    QTest::newRow("presence: other count waits") << L{"presence"} << "read" << false << "presence 2" << "queues 1";
    QTest::newRow("waiting leaves out the running task") << L{"read", "direction"} << "read" << false
                                                         << "waitingCount" << "2 waiting";

    // Stopping: a running read ends at its next wait (it changes nothing on the coach); nothing
    // else starts, not even work of higher priority at the running task's next packet.
    QTest::newRow("stop: running read ends at its next wait, the rest dropped")
        << L{"read", "read", "direction"} << "read" << false << "stop" << "running read: stopped; 0 started, 3 dropped";
    QTest::newRow("stop: idle worker ends") << L{} << "" << false << "stop" << "0 started, 0 dropped";
    QTest::newRow("stop with the device gone: running read fails at once")
        << L{"read", "direction"} << "read" << true << "stop" << "running read: failed; 0 started, 2 dropped";
    QTest::newRow("shutDown: running read ends at its next wait, the rest dropped")
        << L{"read", "presence", "direction"} << "read" << false << "shutDown"
        << "running read: stopped; 0 started, 3 dropped";
    QTest::newRow("shutDown with the device gone") << L{"read", "direction"} << "read" << true << "shutDown"
                                                   << "running read: failed; 0 started, 2 dropped";
    // A stop while a task runs out of turn: that one finishes, no further one starts after it.
    QTest::newRow("stop while a task runs out of turn")
        << L{"direction", "functions"} << "read" << false << "stop out of turn"
        << "running read: stopped; 1 started, 3 dropped";
    // A removal ends the wait under way and every later one at once; the queue still runs.
    QTest::newRow("setDeviceGone during a read's wait")
        << L{"read", "read"} << "read" << true << "setDeviceGone" << "running read: failed; 2 started, 2 failed, 0 dropped";
}

void TestTaskEngine::calls()
{
    QFETCH(QStringList, queue);
    QFETCH(QString, running);
    QFETCH(bool, gone);
    QFETCH(QString, call);
    QFETCH(QString, expected);

    Engine engine;
    QVERIFY2(engine.start(), qPrintable(engine.server.errorString()));
    TilvaronComm &comm = *engine.comm;
    TaskWorker &worker = comm.taskWorker;
    MessageLog log;

    // Silent before the running task's first frame goes out, so that not even its reply comes.
    if (gone)
        engine.silence();
    if (!running.isEmpty()) {
        const QStringList held = running.split('@');
        engine.hold.atPacket(held.size() > 1 ? held.at(1).toInt() : 1);
        request(comm, held.first());
        QVERIFY(engine.hold.waitReached());
    }
    for (const QString &what : queue)
        request(comm, what);

    const int before = worker.waitingCount();
    QString observed;
    const QStringList words = call.split(' ');
    const int argument = words.value(1).toInt();
    bool lifecycle = false;
    if (call == "hasUserWork") {
        observed = calls::hasUserWork(comm) ? "true" : "false";
    } else if (call == "hasUserWorkOrScanReads") {
        observed = calls::hasUserWorkOrScanReads(comm) ? "true" : "false";
    } else if (call == "waitingCount") {
        observed = QString("%1 waiting").arg(before);
    } else if (words.first() == "direction" || words.first() == "functions" || words.first() == "offer"
               || words.first() == "presence") {
        if (words.first() == "direction")
            calls::directionUnlessWaiting(comm, argument);
        else if (words.first() == "functions")
            calls::functionGroupsUnlessWaiting(comm, quint32(argument));
        else if (words.first() == "offer")
            comm.offerConsistId(argument);
        else
            calls::presenceUnlessWaiting(comm, argument);
        observed = QString("queues %1").arg(worker.waitingCount() - before);
    } else if (call == "stop") {
        lifecycle = true;
        if (gone)
            worker.setDeviceGone(true);
        worker.stop();
        engine.hold.release();
        QVERIFY(QTest::qWaitFor([&] { return worker.isFinished(); }, kWaitMs));
    } else if (call == "stop out of turn") {
        lifecycle = true;
        // At its next packet the running task runs the first queued one out of turn; the stop
        // comes while that one is held at its own packet.
        engine.hold.atPacket(1);
        engine.hold.release();
        QVERIFY(engine.hold.waitReached());
        worker.stop();
        engine.hold.release();
        QVERIFY(QTest::qWaitFor([&] { return worker.isFinished(); }, kWaitMs));
    } else if (call == "shutDown") {
        lifecycle = true;
        // The held task is let go only once the worker has been stopped, or it could go on to
        // its next packet and run a queued task out of turn first. With the device present,
        // shutDown stops it and then serves the link from its own loop, where the release runs;
        // with the device gone the stop comes first here.
        if (gone) {
            worker.setDeviceGone(true);
            worker.stop();
        }
        QTimer::singleShot(0, [&engine] { engine.hold.release(); });
        comm.shutDown();
        QVERIFY(worker.isFinished());
    } else if (call == "setDeviceGone") {
        lifecycle = true;
        {
            // Into the wait for the reply that does not come (the device is silent).
            WaitHold wait;
            engine.hold.release();
            QVERIFY(wait.waitReached());
            worker.setDeviceGone(true);
            wait.release();
            QVERIFY(engine.recorder.waitForTaskEnds(1 + int(queue.size()), kWaitMs));
        }
        // That wait ended by the removal; the later ones did not begin.
        QCOMPARE(log.lines().filter("Wait ended by the device's removal").size(), 1);
    } else {
        QFAIL(qPrintable("unknown call " + call));
    }

    if (lifecycle) {
        QStringList parts;
        const QList<EventRecorder::TaskRecord> records = engine.recorder.taskRecords();
        int started = 0;
        int failed = 0;
        bool runningFailed = false;
        bool runningStopped = false;
        for (const EventRecorder::TaskRecord &r : records) {
            started += r.kind == EventRecorder::TaskRecord::Started ? 1 : 0;
            if (r.kind == EventRecorder::TaskRecord::Failed) {
                if (failed == 0 && !runningFailed && r.task == kReadTask && !running.isEmpty()) {
                    runningFailed = true;
                    runningStopped = r.exception == std::type_index(typeid(TaskStoppedException));
                } else
                    ++failed;
            }
        }
        if (!running.isEmpty()) {
            QVERIFY(engine.recorder.waitForTaskEnds(1, kWaitMs));
            const auto values = engine.recorder.eventsOf<TilvaronCv>();
            const bool value = !values.isEmpty() && values.first()->value == kReadValue;
            const char *outcome = runningStopped ? "stopped" : runningFailed ? "failed" : value ? "value" : "ended";
            parts.append(QString("running %1: %2").arg(running, outcome));
            --started;
        }
        const int dropped = int(log.lines().filter(QRegularExpression("^Dropping id")).size());
        QString counts = QString("%1 started, ").arg(started);
        if (failed > 0)
            counts += QString("%1 failed, ").arg(failed);
        counts += QString("%1 dropped").arg(dropped);
        parts.append(counts);
        observed = parts.join("; ");
        // Every wait ended by the removal, none by running out.
        if (gone) {
            const QStringList lines = log.lines();
            QCOMPARE(lines.filter("Wait timed out"), QStringList());
            QCOMPARE(lines.filter("No reply in time"), QStringList());
        }
    }
    QCOMPARE(observed, expected);
}

// A process that may make no thread: the link's worker never starts, and shutDown must not wait
// for it to finish.
void TestTaskEngine::shutDownWithAWorkerThatNeverStarted()
{
    QProcess program;
    // The leak check at exit needs a thread of its own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(NO_THREAD_SHUTDOWN_PROGRAM));
    QVERIFY2(program.waitForStarted(kWaitMs), qPrintable(program.errorString()));
    const bool finished = program.waitForFinished(kWaitMs);
    if (!finished) {
        program.kill();
        program.waitForFinished();
    }
    QVERIFY2(finished, "shutDown did not return");
    if (program.exitCode() == 3 || program.exitCode() == 4)
        QSKIP("this machine lets the process make threads all the same");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardOutput(), QByteArray("shut down\n"));
}

// running: the request whose task runs, held at its first packet; queue: requests queued behind
// it; expected: what became of each request other than the reset, in that order.
void TestTaskEngine::resetEndsTheReadsOfTheScanBefore_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QStringList>("queue");
    QTest::addColumn<QString>("expected");

    using L = QStringList;
    // The reset runs out of turn at the read's next packet, which then does not go out; the
    // traffic queued behind the reset still runs, out of turn as before.
    QTest::newRow("over a CV read, reads queued")
        << "read" << L{"text read", "read", "reset", "direction"}
        << "read: stopped, text read: dropped, read: dropped, direction: ran";
    // Nested three deep when the reset runs: each level ends at its own next packet.
    QTest::newRow("over reads that overtook the read")
        << "read" << L{"decoder info", "presence", "reset", "text read"}
        << "read: stopped, decoder info: stopped, presence: stopped, text read: dropped";
    // In turn, after a task of its own priority: the reads behind it never start.
    QTest::newRow("in turn") << "direction" << L{"reset", "text read", "decoder info", "read"}
                             << "direction: ran, text read: dropped, decoder info: dropped, read: dropped";
    // A text-ID read ended by the reset reports no failure for an ID that is no longer its coach's.
    QTest::newRow("over a text-ID read") << "text read" << L{"reset"} << "text read: stopped";
}

void TestTaskEngine::resetEndsTheReadsOfTheScanBefore()
{
    QFETCH(QString, running);
    QFETCH(QStringList, queue);
    QFETCH(QString, expected);

    MessageLog log;
    Engine engine;
    QVERIFY2(engine.start(), qPrintable(engine.server.errorString()));
    TilvaronComm &comm = *engine.comm;
    QMutex framesLock;
    QList<SentFrame> frames;
    QObject::connect(&comm, &DeviceComm::writeDataRequest, &comm, [&](const QByteArray &raw) {
        QMutexLocker locker(&framesLock);
        frames.append(decodeSentFrame(raw));
    }, Qt::DirectConnection);

    engine.hold.atPacket(1);
    request(comm, running);
    QVERIFY(engine.hold.waitReached());
    for (const QString &what : queue)
        request(comm, what);
    engine.hold.release();

    // The id of every task queued, by request (a reset queues three).
    QList<QPair<QString, int>> ids;
    const QStringList requests = QStringList{running} + queue;
    const QStringList inserted = log.lines().filter(QRegularExpression("^Inserting "));
    qsizetype next = 0;
    for (const QString &what : requests) {
        for (int i = 0; i < (what == "reset" ? 3 : 1) && next < inserted.size(); ++i)
            ids.append({what, inserted.at(next++).section(' ', -1).toInt()});
    }
    QCOMPARE(ids.size(), requests.size() + 2);
    const auto lineFor = [&](const QString &start, int id) {
        const QStringList lines = log.lines();
        return std::any_of(lines.begin(), lines.end(), [&](const QString &l) {
            return l.startsWith(start) && l.section(' ', -1).toInt() == id;
        });
    };
    const auto dropped = [&](int id) { return lineFor("Consist IDs reset: dropping id", id); };
    const auto ended = [&](int id) {
        return lineFor("End processing id", id) || lineFor("End priority processing id", id);
    };
    QVERIFY(QTest::qWaitFor([&] {
        return std::all_of(ids.begin(), ids.end(), [&](const auto &r) { return dropped(r.second) || ended(r.second); });
    }, kWaitMs));

    QStringList fates;
    for (const auto &[what, id] : ids) {
        if (what == "reset")
            continue;
        const bool stopped = log.lines().contains(QString("Cancelled: packet of id %1 not sent").arg(id));
        fates.append(what + ": " + (dropped(id) ? "dropped" : stopped ? "stopped" : "ran"));
    }
    QCOMPARE(fates.join(", "), expected);
    // The read held when the reset came ends with the stop's exception, as at a shutdown.
    const std::optional<std::type_index> readType = running == "read" ? std::optional(kReadTask)
                                                  : running == "text read" ? std::optional(kTextReadTask)
                                                                           : std::nullopt;
    if (readType)
        QVERIFY(engine.recorder.failureOf(*readType) == std::type_index(typeid(TaskStoppedException)));
    for (const auto &txtId : engine.recorder.eventsOf<DccTxtId>())
        QVERIFY2(txtId->txtId, qPrintable(QString("text-ID failure posted for id %1").arg(txtId->consistId)));

    // Nothing asks a coach by its consist ID once the IDs have been reset.
    QMutexLocker locker(&framesLock);
    const auto reset = std::find_if(frames.begin(), frames.end(), [](const SentFrame &f) {
        return f.payload == QByteArray::fromHex("001a000000");
    });
    QVERIFY(reset != frames.end());
    for (auto f = reset; f != frames.end(); ++f)
        QVERIFY2(!(f->isAckDetect() && f->payload.size() == 5 && f->payload.at(0) == 0 && (quint8(f->payload.at(2)) & 0x1F) != 0),
                 qPrintable(f->payload.toHex(' ')));
}

// A device that comes again after a removal starts with no reply of the old link pending, so the
// first question on the new link is answered by its own reply only.
void TestTaskEngine::newLinkForgetsRepliesOfTheOldOne()
{
    TaskBench bench;
    TaskWorker &worker = bench.comm->taskWorker;
    worker.onAckRecord(ScriptedResponder::ack(1));
    worker.onAckRecord(ScriptedResponder::ack(1));
    worker.setDeviceGone(true);
    QVERIFY(calls::pendingReplies(worker) > 0);
    worker.setDeviceGone(false);
    QCOMPARE(calls::pendingReplies(worker), 0);
    QVERIFY(!worker.isDeviceGone());
}

// After a wait ran out, the late reply and whatever follows it within the quiet gap are dropped:
// a second late reply that comes right behind the first does not answer the next question.
void TestTaskEngine::settlingWaitsForAQuietGap()
{
    // Used by the worker: made before the bench, so they outlive its worker.
    MessageLog log;
    QSemaphore waiting;
    std::atomic<bool> stopDevice{false};
    std::atomic<int> firstReply{-1};
    TaskBench bench;
    TaskWorker &worker = bench.comm->taskWorker;

    // The device: both replies to the first question come after its wait, the second right
    // behind the first; the second question gets no reply at all.
    std::thread device([&] {
        if (!waiting.tryAcquire(1, kWaitMs))
            return;
        std::this_thread::sleep_for(kResponseTimeout + std::chrono::milliseconds(1000));
        worker.onAckRecord(ScriptedResponder::ack(1, 11));
        while (calls::pendingReplies(worker) > 0 && !stopDevice)
            std::this_thread::yield();
        worker.onAckRecord(ScriptedResponder::ack(1, 12));
    });
    const auto joinDevice = qScopeGuard([&] {
        stopDevice = true;
        waiting.release();
        device.join();
    });

    const WorkerOutcome out = runOnWorker(*bench.comm, [&](TaskWorker *w) -> TaskResult {
        waiting.release();
        firstReply = int(w->waitForReply());
        return w->waitForResponse();
    }, 60000);
    QVERIFY(out.finished);
    QCOMPARE(firstReply.load(), int(TaskWorker::Reply::Late));
    QVERIFY(log.contains("No reply in time; link settled, 2 late replies dropped"));
    QCOMPARE(std::get<bool>(out.result), false); // the second question stayed unanswered
}

// A device whose every answer to a bit question comes after the wait: the bit read asks again
// after each of the first four late answers and gives up at the fifth.
void TestTaskEngine::bitReadTakesFourLateAnswersAtMost()
{
    QSemaphore asked; // used by the worker: outlives it
    std::atomic<bool> stopDevice{false};
    TaskBench bench;
    TaskWorker &worker = bench.comm->taskWorker;
    bench.responder.setAckScript([&](const SentFrame &) -> std::optional<AckRecord> {
        asked.release();
        return std::nullopt;
    });
    std::thread device([&] {
        while (!stopDevice) {
            if (!asked.tryAcquire(1, 100))
                continue;
            std::this_thread::sleep_for(kResponseTimeout + std::chrono::milliseconds(600));
            if (!stopDevice)
                worker.onAckRecord(ScriptedResponder::ack(1));
        }
    });
    const auto joinDevice = qScopeGuard([&] {
        stopDevice = true;
        device.join();
    });

    const WorkerOutcome out = runOnWorker(*bench.comm, [](TaskWorker *w) {
        return DccTaskKyrReadBit(0, kReadIndex, 1, DccAddress{0, DccAddress::None}, 0, 12).execute(w, false);
    }, 120000);
    QVERIFY(out.finished);
    QVERIFY(out.threw<NoResponseException>());
    QCOMPARE(bench.responder.ackDetectCount(), 5);
}

QTEST_MAIN(TestTaskEngine)
#include "tst_taskengine.moc"
