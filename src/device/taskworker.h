#pragma once

#include "dcctask.h"
#include "tilvaronprotocol.h"

#include <QMetaType>
#include <QMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <typeindex>
#include <vector>

class TilvaronComm;

Q_DECLARE_METATYPE(std::type_index)
Q_DECLARE_METATYPE(std::exception)

// The thread that runs the programming tasks one at a time, oldest first, letting queued tasks
// of higher priority overtake the running one at its next packet.
class TaskWorker : public QThread
{
    Q_OBJECT

public:
    explicit TaskWorker(TilvaronComm *tilvaronComm);
    ~TaskWorker() override;

    // Any thread. The worker takes ownership of the task.
    void enqueue(DccTask *task);

    // The tasks of one request, built but not yet queued.
    using TaskBatch = std::vector<std::unique_ptr<DccTask>>;
    // Any thread: queues each batch unless an equal request (DccTask::isSameRequest) still waits
    // unstarted. The batches are judged against the queue as it stood before this call, so equal
    // batches of one call all go. Returns the number of tasks queued.
    int enqueueUnlessWaiting(std::vector<TaskBatch> batches);

    // Worker thread only: runs every queued task of strictly higher priority than the
    // running one to completion, front to back.
    void runHigherPriorityTasks();

    // What became of the reply to the packet just sent.
    enum class Reply {
        Answered, // in time: lastAckRecord() holds it
        Late,     // after the wait had run out; dropped once the link had settled
        Missing,  // not even late
    };

    // Worker thread only: waits for the reply to the packet just sent. When the wait runs out,
    // the link is out of step (a late reply would be taken for the answer to the next packet),
    // so this returns only once it has settled again.
    Reply waitForReply();

    // Worker thread only: waits for the next reply; throws NoResponseException unless it came
    // in time.
    AckRecord waitForAck();
    // Worker thread only: waits up to the reply time-out for a permit of responseSemaphore;
    // false on a time-out. While the device is gone it throws NoResponseException at once.
    bool waitForResponse();

    // GUI thread: the device has gone (every wait for a reply fails at once from now on) or a
    // device has been opened again (stale replies are forgotten).
    void setDeviceGone(bool gone);
    bool isDeviceGone() const { return deviceGone; }

    // Any thread: from now on tasks that have not started are deleted unrun (without status
    // signals) and none runs out of turn. The running task goes on, unless it only reads: then
    // its next wait throws TaskStoppedException (a formation write throws it after the coach it
    // is writing). The worker then ends.
    void stop();
    bool isStopping() const { return stopping; }

    // Worker thread, after a packet has been built and the tasks of higher priority have run:
    // throws TaskStoppedException when the running task has been cancelled meanwhile, so that
    // its packet is not handed to the link.
    void endIfCancelled() const;

    // Any thread: whether a queued task matches, begun or not.
    bool hasTask(const std::function<bool(const DccTask &)> &match) const;
    // Any thread: shows every queued task, begun or not, in queue order, in one look at the queue.
    void forEachTask(const std::function<void(const DccTask &)> &visit) const;
    // Any thread: queued tasks that have not begun.
    int waitingCount() const;

    // Worker thread only: holds the worker for ms milliseconds, sending nothing. Announced first
    // by pauseStarted, so the pauses can be seen in order with the frames sent.
    void pause(int ms);

    // GUI thread: hand one reply over to the worker.
    void onAckRecord(const AckRecord &record);
    void onModuleRecord(const ModuleComRecord &record);

    // One extra permit so that an idle worker looks at its list (and ends when it is empty).
    void wake();

    // Worker thread, before a packet that asks a question: forgets the replies that came before
    // it, so that only a reply arriving from now on answers it. Returns how many were dropped.
    int dropStaleReplies();
    // Any thread: replies handed over and not yet taken by a task.
    int pendingReplies() const { return responseSemaphore.available(); }

    // Through it tasks send commands and post events.
    TilvaronComm *const tilvaronComm;

    // The most recent acknowledgement record; read it after taking a permit of responseSemaphore.
    AckRecord lastAckRecord() const;

signals:
    void taskStatusChanged(std::type_index taskTypeIndex, bool isRunning);
    void taskStatusChanged(std::type_index taskTypeIndex, const std::exception &e);
    // Emitted on the worker thread as a pause begins.
    void pauseStarted(int ms);

protected:
    void run() override;

private:
    // After a wait ran out: takes the late reply (if it comes) and whatever follows it until the
    // link has been quiet for a while, so that the next packet's answer is its own.
    Reply settle();
    // Caller holds taskListLock for writing. Releases the task's permit of taskSemaphore.
    void append(DccTask *task);
    // Worker thread, as a task begins: a reset of the consist IDs leaves the reads by consist ID
    // queued before it asking no coach. Those not begun are dropped; the running ones (the task
    // the reset overtook and any that one overtook) are cancelled.
    void beginning(const DccTask &task);

    // One permit per 'a' or 'r' frame received.
    QSemaphore responseSemaphore;
    // One permit per queued task that has not begun (released with its append, under
    // taskListLock), per pending repeated step and per wake().
    QSemaphore taskSemaphore;
    // Guards taskList and the id sequence; never held while a task runs or a signal is emitted.
    mutable QReadWriteLock taskListLock{QReadWriteLock::NonRecursive};
    std::list<DccTask *> taskList;
    std::atomic<bool> deviceGone{false};
    std::atomic<bool> stopping{false};
    // Priority of the task running now; worker thread only.
    int currentPriority = 0;
    // The queued task running now (the innermost one run out of turn); worker thread only.
    const DccTask *currentTask = nullptr;
    // Protects lastAck and lastModuleRecord: the GUI thread may store the next reply while a
    // task still copies the previous one.
    mutable QMutex recordLock;
    AckRecord lastAck;
    ModuleComRecord lastModuleRecord; // stored, read by no task
};
