/*
 * Tests the task worker's scheduling and reporting from outside: tasks are queued from the test
 * thread (and, in two tests, from a second thread) and run on the worker's own thread. Each test
 * starts a worker in a RunningWorker and stops it when that goes out of scope. Task bodies write
 * to a mutex-guarded Journal so the order of events can be compared afterwards. StatusRecorder
 * collects the worker's start, end and failure signals, which arrive while the QTRY macros process
 * events. Replies are fed in directly through onAckRecord, and semaphores hold a running task at a
 * chosen point while more tasks are queued.
 */
#include "dcctask.h"
#include "messagelog.h"
#include "taskexceptions.h"
#include "taskworker.h"

#include <QMutex>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// How long a test waits for what must come; only a failure waits this long.
constexpr int kWaitMs = 30000;

// What happened, in order, across the worker and the test thread.
class Journal
{
public:
    // Called from the worker thread and the test thread alike, so every access goes through the
    // lock.
    void add(const QString &entry)
    {
        QMutexLocker locker(&lock);
        entries.append(entry);
    }
    // Returns a copy taken under the lock, so the test can compare it while the worker keeps
    // appending.
    QStringList all() const
    {
        QMutexLocker locker(&lock);
        return entries;
    }

private:
    // Mutable so the const all() can still lock it.
    mutable QMutex lock;
    QStringList entries;
};

// A task whose body is given by the test. "Sending a packet" is what the protocol layer does
// before every packet: letting higher priorities overtake.
class ScriptTask : public DccTask
{
public:
    using Body = std::function<void(ScriptTask &, TaskWorker *)>;
    ScriptTask(Journal &journal, QString name, int priority, Body body = {})
        : DccTask(priority), journal(journal), name(std::move(name)), body(std::move(body)) {}

    // A task reached through the queue is expected to get postEvents true; anything else is
    // journaled so the comparison fails visibly. With no body, the task only journals its name.
    TaskResult execute(TaskWorker *worker, bool postEvents) override
    {
        if (!postEvents)
            journal.add("postEvents false for a queued task");
        if (body)
            body(*this, worker);
        else
            journal.add(name);
        return {};
    }

    // The overtaking point: tasks queued with a higher priority than the running one run here,
    // nested inside this call, before it returns.
    void packet(TaskWorker *worker) { worker->runHigherPriorityTasks(); }

    Journal &journal;
    QString name;
    Body body;
};

// A task stepped by the worker itself.
class SteppedTask : public DccTask
{
public:
    explicit SteppedTask(std::atomic<int> &steps, std::atomic<int> &lastRetries)
        : steps(steps), lastRetries(lastRetries) {}
    // Records the retries left before this step, so the test sees how answers changed it.
    // Returning Failed once retries go negative ends the task; otherwise it waits for a reply.
    int step(TaskWorker *, bool) override
    {
        lastRetries = retries;
        ++steps;
        return retries < 0 ? Failed : WaitForResponse;
    }
    std::atomic<int> &steps;
    std::atomic<int> &lastRetries;
};

// A read that asks a coach by its consist ID and ends at once.
class ConsistIdRead : public DccTask
{
public:
    // Marks this read as one of the kind a reset drops from the queue, which the reset race test
    // relies on.
    bool readsByConsistId() const override { return true; }
    TaskResult execute(TaskWorker *, bool) override { return {}; }
};

class ThrowingTask : public DccTask
{
public:
    TaskResult execute(TaskWorker *, bool) override { throw CvBitReadException(); }
};

// Receives the worker's status signals on the test thread, the way the link does.
class StatusRecorder : public QObject
{
public:
    explicit StatusRecorder(TaskWorker &worker)
    {
        // qOverload picks the (type, running) overload of the overloaded signal; the second
        // connection takes the exception overload.
        connect(&worker, qOverload<std::type_index, bool>(&TaskWorker::taskStatusChanged), this,
                [this](std::type_index type, bool running) {
                    entries.append(QString("%1 %2").arg(running ? "start" : "end", nameOf(type)));
                });
        connect(&worker, qOverload<std::type_index, const std::exception &>(&TaskWorker::taskStatusChanged), this,
                [this](std::type_index type, const std::exception &e) {
                    entries.append(QString("failed %1").arg(nameOf(type)));
                    // Only the message is kept, because the exception reference is not kept past
                    // the slot.
                    whats.append(QString::fromLatin1(e.what()));
                });
    }
    // Types other than the three test tasks map to "other", so unexpected tasks still show up in
    // the comparisons.
    static QString nameOf(std::type_index type)
    {
        if (type == typeid(ScriptTask))
            return "script";
        if (type == typeid(ThrowingTask))
            return "throwing";
        if (type == typeid(SteppedTask))
            return "stepped";
        return "other";
    }
    QStringList entries;
    QStringList whats;
};

// Runs a worker for one test and stops it at the end.
struct RunningWorker {
    RunningWorker() { worker.start(); }
    // Wakes the worker, then waits up to 10 s for its thread to finish before the worker member is
    // destroyed.
    ~RunningWorker()
    {
        worker.wake();
        worker.wait(10000);
    }
    TaskWorker worker{nullptr};
};

} // namespace

class TestTaskWorker : public QObject
{
    Q_OBJECT

private slots:
    void overtaking_data();
    void overtaking();
    void failedTaskReportsAndNextRuns();
    void idsGrowAcrossTheProcess();
    void retriesRecoverAfterPositiveResponse();
    void unansweredSteppedTaskEnds();
    void noPermitMeansNoLog();
    void destructionRunsQueuedTasks();
    void stress();
    void resetsAgainstReadsQueuedFromAnotherThread();
};

// Each row: the running task "first" (priority 0) stops at a gate before its packet; the listed
// tasks are queued meanwhile; then the gate opens. "nested" queues its own followers at its
// own packet gate.
void TestTaskWorker::overtaking_data()
{
    // Each entry is split at the colon; the part after it is the priority.
    QTest::addColumn<QStringList>("queued"); // name:priority
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("equal priority keeps queue order") << QStringList{"a:0", "b:0", "c:0"}
                                                      << QStringList{"first-before", "first-after", "a", "b", "c"};
    QTest::newRow("higher runs at the next packet") << QStringList{"x:2"}
                                                    << QStringList{"first-before", "x", "first-after"};
    // a, b and c all outrank first and run at its packet in queue order, so b (3) does not jump
    // ahead of a (2). low has first's priority and waits until first ends.
    QTest::newRow("several higher in queue order, lower stay")
        << QStringList{"a:2", "low:0", "b:3", "c:1"}
        << QStringList{"first-before", "a", "b", "c", "first-after", "low"};
    // nested (1) overtakes first at first's packet. At nested's own gate, t (3) and j (1) are
    // queued. At nested's packet only t outranks it. j runs right after nested ends, still inside
    // first's packet, because 1 is above first's 0.
    QTest::newRow("overtaking task is overtaken only by still higher")
        << QStringList{"nested:1"}
        << QStringList{"first-before", "nested-before", "t", "nested-after", "j", "first-after"};
}

void TestTaskWorker::overtaking()
{
    QFETCH(QStringList, queued);
    QFETCH(QStringList, expected);

    Journal journal;
    QSemaphore atGate, open, nestedAtGate, nestedOpen;
    RunningWorker run;
    TaskWorker &worker = run.worker;

    // first holds at its gate before calling packet, so every listed task is queued while a task
    // is running.
    worker.enqueue(new ScriptTask(journal, "first", 0, [&](ScriptTask &self, TaskWorker *w) {
        journal.add("first-before");
        atGate.release();
        QVERIFY(open.tryAcquire(1, kWaitMs));
        self.packet(w);
        journal.add("first-after");
    }));
    // Queuing starts only after first is known to be running; otherwise the others could run from
    // the plain queue.
    QVERIFY(atGate.tryAcquire(1, kWaitMs));

    for (const QString &entry : queued) {
        const QString name = entry.section(':', 0, 0);
        const int priority = entry.section(':', 1).toInt();
        if (name != "nested") {
            worker.enqueue(new ScriptTask(journal, name, priority));
            continue;
        }
        worker.enqueue(new ScriptTask(journal, name, priority, [&](ScriptTask &self, TaskWorker *w) {
            journal.add("nested-before");
            nestedAtGate.release();
            QVERIFY(nestedOpen.tryAcquire(1, kWaitMs));
            self.packet(w);
            journal.add("nested-after");
        }));
    }
    // Opening the gate lets first reach its packet, where the overtaking under test happens.
    open.release();

    // The follow-up tasks must be queued while nested is held, so they meet a running priority-1
    // task.
    if (queued.contains("nested:1")) {
        QVERIFY(nestedAtGate.tryAcquire(1, kWaitMs));
        worker.enqueue(new ScriptTask(journal, "t", 3));
        worker.enqueue(new ScriptTask(journal, "j", 1));
        nestedOpen.release();
    }

    // Waiting for the count first keeps the exact comparison from running against a journal that
    // is still growing.
    QTRY_COMPARE_WITH_TIMEOUT(journal.all().size(), expected.size(), kWaitMs);
    QCOMPARE(journal.all(), expected);
}

void TestTaskWorker::failedTaskReportsAndNextRuns()
{
    Journal journal;
    RunningWorker run;
    StatusRecorder status(run.worker);
    run.worker.enqueue(new ThrowingTask);
    run.worker.enqueue(new ScriptTask(journal, "next", 0));

    // The thrown task must still report start and end around its failure, and the next task must
    // run afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(status.entries.size(), 5, kWaitMs);
    QCOMPARE(status.entries,
             (QStringList{"start throwing", "failed throwing", "end throwing", "start script", "end script"}));
    // The failure signal carries the thrown exception's message, which is expected to equal that
    // of a plain std::exception.
    QCOMPARE(status.whats, QStringList{QString::fromLatin1(std::exception().what())});
    QCOMPARE(journal.all(), QStringList{"next"});
}

void TestTaskWorker::idsGrowAcrossTheProcess()
{
    Journal journal;
    QList<int> ids;
    // Neither runs: a running worker could end and delete a task before its id is read.
    TaskWorker first(nullptr);
    TaskWorker other(nullptr);
    // Ids come from one counter shared by all workers and are assigned by enqueue, so first,
    // other, first get three consecutive ids.
    for (TaskWorker *w : {&first, &other, &first}) {
        auto *task = new ScriptTask(journal, "t", 0);
        w->enqueue(task);
        ids.append(task->id);
    }
    QCOMPARE(ids[1], ids[0] + 1);
    QCOMPARE(ids[2], ids[0] + 2);

    // A task that is never queued keeps id 0.
    ScriptTask nested(journal, "nested", 0);
    QCOMPARE(nested.id, 0);
}

void TestTaskWorker::retriesRecoverAfterPositiveResponse()
{
    // -99 cannot be mistaken for a real retries value, so each comparison proves that a step
    // recorded it.
    std::atomic<int> steps{0}, retries{-99};
    RunningWorker run;
    run.worker.enqueue(new SteppedTask(steps, retries));

    // A default AckRecord counts as a negative answer. Status 2 counts as positive, because it
    // brings retries back to 3.
    AckRecord nack;
    AckRecord ack;
    ack.status = 2;
    // Trace: the step after the first answer records 2, then 1 and 0 after the next two negative
    // answers. After the positive fourth answer it records 3 again.
    for (int answer = 1; answer <= 4; ++answer) {
        QTRY_COMPARE_WITH_TIMEOUT(steps.load(), answer, kWaitMs);
        run.worker.onAckRecord(answer < 4 ? nack : ack);
        QTRY_COMPARE_WITH_TIMEOUT(steps.load(), answer + 1, kWaitMs);
        QCOMPARE(retries.load(), answer < 4 ? 3 - answer : 3);
    }
    // Four negative answers in a row end it.
    for (int i = 0; i < 4; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(steps.load(), 5 + i, kWaitMs);
        run.worker.onAckRecord(nack);
    }
    QTRY_COMPARE_WITH_TIMEOUT(retries.load(), -1, kWaitMs);
}

void TestTaskWorker::unansweredSteppedTaskEnds()
{
    std::atomic<int> steps{0}, retries{0};
    RunningWorker run;
    StatusRecorder status(run.worker);
    run.worker.enqueue(new SteppedTask(steps, retries));

    // Each time-out waits for the late reply that never comes before the task is stepped again.
    QTRY_COMPARE_WITH_TIMEOUT(status.entries.size(), 3, 18000 + kWaitMs);
    QCOMPARE(status.entries, (QStringList{"start stepped", "failed stepped", "end stepped"}));
    QCOMPARE(steps.load(), 3);
    QCOMPARE(retries.load(), 3); // time-outs are not negative answers
}

void TestTaskWorker::noPermitMeansNoLog()
{
    Journal journal;
    MessageLog log;
    {
        RunningWorker run;
        // A packet with nothing queued to overtake must not write semaphore or empty-queue
        // messages.
        run.worker.enqueue(new ScriptTask(journal, "alone", 0, [&](ScriptTask &self, TaskWorker *w) {
            self.packet(w);
            journal.add("sent");
        }));
        QTRY_COMPARE_WITH_TIMEOUT(journal.all(), QStringList{"sent"}, kWaitMs);
    }
    QVERIFY(log.lines().filter("taskSemaphore").isEmpty());
    QVERIFY(log.lines().filter("Tasks empty!").isEmpty());
}

void TestTaskWorker::destructionRunsQueuedTasks()
{
    Journal journal;
    QSemaphore open;
    {
        RunningWorker run;
        // slow holds the worker while five more tasks are queued. The gate opens just before the
        // worker is destroyed, so those tasks are still pending at destruction.
        run.worker.enqueue(new ScriptTask(journal, "slow", 0, [&](ScriptTask &, TaskWorker *) {
            QVERIFY(open.tryAcquire(1, kWaitMs));
            journal.add("slow");
        }));
        for (int i = 0; i < 5; ++i)
            run.worker.enqueue(new ScriptTask(journal, QString::number(i), i % 2));
        open.release();
    }
    // Every queued task ran before the worker's destruction finished, in queue order.
    QCOMPARE(journal.all(), (QStringList{"slow", "0", "1", "2", "3", "4"}));
}

// Many tasks of mixed priorities, each sending packets whose replies race their own waits.
void TestTaskWorker::stress()
{
    constexpr int kTasks = 300;
    Journal journal;
    std::atomic<int> packets{0}, answered{0}, timeouts{0};
    std::atomic<bool> stop{false};
    RunningWorker run;
    StatusRecorder status(run.worker);

    // Answers each counted packet after up to 200 µs, with a random status from 0 to 2. Fixed
    // seeds make the sequence repeatable.
    std::thread responder([&] {
        QRandomGenerator rng(7);
        while (!stop) {
            if (answered < packets) {
                // The random delay lets a reply arrive before or after the sender starts
                // waitForAck.
                QThread::usleep(rng.bounded(200));
                AckRecord r;
                r.status = quint8(rng.bounded(3));
                run.worker.onAckRecord(r);
                ++answered;
            } else {
                QThread::usleep(50);
            }
        }
    });

    QRandomGenerator rng(11);
    for (int i = 0; i < kTasks; ++i) {
        // Each task sends one to three packets and gets a random priority from 0 to 3.
        const int sends = 1 + int(rng.bounded(3));
        run.worker.enqueue(new ScriptTask(journal, QString::number(i), int(rng.bounded(4)),
                                          [&, sends, i](ScriptTask &self, TaskWorker *w) {
                                              for (int s = 0; s < sends; ++s) {
                                                  self.packet(w);
                                                  // Counted after the packet but before the wait, so
                                                  // the responder can answer before waitForAck is
                                                  // entered; such an early reply must not be lost.
                                                  ++packets;
                                                  try {
                                                      w->waitForAck();
                                                  } catch (const NoResponseException &) {
                                                      ++timeouts;
                                                  }
                                              }
                                              journal.add(QString::number(i));
                                          }));
        // Short pauses let the worker run tasks while more are still being queued, mixing
        // overtaking with queuing.
        if (i % 50 == 0)
            QThread::msleep(5);
    }

    QTRY_COMPARE_WITH_TIMEOUT(int(journal.all().size()), kTasks, 60000);
    stop = true;
    responder.join();

    QStringList sorted = journal.all();
    // Sorting by number makes the check independent of the order that priorities produced.
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    for (int i = 0; i < kTasks; ++i)
        QCOMPARE(sorted[i], QString::number(i)); // each ran exactly once
    // Every task reports exactly one start and one end.
    QTRY_COMPARE_WITH_TIMEOUT(int(status.entries.size()), 2 * kTasks, kWaitMs);
    QCOMPARE(int(status.entries.filter("start").size()), kTasks);
    // Every packet got an answer, so no wait may time out even when its reply came first.
    QCOMPARE(timeouts.load(), 0);
}

// A reset drops the reads queued before it while another thread queues more: every dropped
// read's permit must be in the semaphore by then, or the worker is left with spare permits and
// ends the next time its queue runs dry.
void TestTaskWorker::resetsAgainstReadsQueuedFromAnotherThread()
{
    constexpr int kResets = 20000;
    constexpr int kMostWaiting = 64;
    Journal journal;
    MessageLog log;
    RunningWorker run;
    std::atomic<bool> stop{false};

    // Keeps at most 64 reads waiting, refilled from this thread while the resets run on the test
    // thread.
    std::thread reads([&] {
        while (!stop) {
            if (run.worker.waitingCount() < kMostWaiting)
                run.worker.enqueue(new ConsistIdRead);
            else
                std::this_thread::yield();
        }
    });

    QSemaphore begun;
    int resets = 0;
    // Stops early if the worker stops running, so a worker that ended is caught instead of hanging
    // the test.
    for (; resets < kResets && run.worker.isRunning(); ++resets) {
        // The body only signals that the reset began; each reset is confirmed before the next one
        // is queued.
        run.worker.enqueue(withKind(TaskKind::IdReset, new ScriptTask(journal, {}, 0, [&](ScriptTask &, TaskWorker *) {
            begun.release();
        })));
        // A reset that never starts means the worker is stuck; leaving the loop lets the
        // comparisons below report it.
        if (!begun.tryAcquire(1, kWaitMs))
            break;
    }
    stop = true;
    reads.join();

    QVERIFY2(log.lines().filter("out of step").isEmpty(), qPrintable(QString("after %1 resets").arg(resets)));
    QCOMPARE(resets, kResets);
    QVERIFY(run.worker.isRunning());
    // A task queued after the race must still run, showing the worker did not end when its queue
    // ran dry.
    run.worker.enqueue(new ScriptTask(journal, "last", 0));
    QTRY_VERIFY_WITH_TIMEOUT(journal.all().contains("last"), kWaitMs);
}

// Builds a main with a QCoreApplication and no GUI. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestTaskWorker)
#include "tst_taskworker.moc"
