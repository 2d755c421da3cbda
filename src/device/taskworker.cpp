#include "taskworker.h"

#include "dcctask.h"
#include "taskexceptions.h"

#include <QDebug>
#include <QReadLocker>
#include <QWriteLocker>

#include <algorithm>
#include <typeinfo>

namespace {

// Process-wide id sequence; guarded by the write lock of the queue it is drawn for.
int taskSequence = 0;

// A stepped task that run() steps itself and that the device never answers would be stepped
// for ever: end it after this many time-outs in a row.
constexpr int kMaxConsecutiveTimeouts = 3;

// The device answers every question once and in order, so a reply that missed its wait comes
// before the reply to any later packet. One later than this after its packet is taken as lost.
constexpr std::chrono::milliseconds kLateReplyLimit = 3 * kResponseTimeout;
// Longer than the device takes for one reply: a gap this long without one shows the link quiet.
constexpr std::chrono::milliseconds kSettleGap{250};
// A device that keeps sending replies nobody asked for must not hold the worker for ever.
constexpr int kMaxSettleReplies = 32;

std::type_index typeOf(const DccTask &task)
{
    return std::type_index(typeid(task));
}

} // namespace

TaskWorker::TaskWorker(TilvaronComm *tilvaronComm)
    : tilvaronComm(tilvaronComm)
{
    qRegisterMetaType<std::type_index>("std::type_index");
    qRegisterMetaType<std::exception>("std::exception");
}

TaskWorker::~TaskWorker()
{
    if (isRunning()) {
        wake();
        wait();
    }
    qDeleteAll(taskList);
}

void TaskWorker::append(DccTask *task)
{
    task->id = ++taskSequence;
    taskList.push_back(task);
    // Its permit goes with it under the lock, so that whoever holds the lock finds one permit
    // for every queued task that has not begun.
    taskSemaphore.release();
    qDebug() << "Inserting" << typeid(*task).name() << "prio" << task->priority << "id" << task->id;
}

void TaskWorker::enqueue(DccTask *task)
{
    QWriteLocker locker(&taskListLock);
    append(task);
}

int TaskWorker::enqueueUnlessWaiting(std::vector<TaskBatch> batches)
{
    int queued = 0;
    QWriteLocker locker(&taskListLock);
    const auto isWaiting = [this](const TaskBatch &batch) {
        return std::any_of(batch.begin(), batch.end(), [this](const std::unique_ptr<DccTask> &task) {
            return std::any_of(taskList.begin(), taskList.end(), [&task](const DccTask *queued) {
                return !queued->started && task->isSameRequest(*queued);
            });
        });
    };
    std::vector<bool> waiting;
    for (const TaskBatch &batch : batches)
        waiting.push_back(isWaiting(batch));
    for (std::size_t i = 0; i < batches.size(); ++i) {
        if (waiting[i])
            continue;
        for (std::unique_ptr<DccTask> &task : batches[i]) {
            append(task.release());
            ++queued;
        }
    }
    return queued;
}

void TaskWorker::wake()
{
    taskSemaphore.release();
}

void TaskWorker::pause(int ms)
{
    emit pauseStarted(ms);
    msleep(ulong(ms));
}

void TaskWorker::stop()
{
    stopping = true;
    wake();
}

void TaskWorker::setDeviceGone(bool gone)
{
    if (!gone) {
        deviceGone = false;
        // Replies of the link that has gone count for nothing on the new one.
        dropStaleReplies();
        return;
    }
    deviceGone = true;
    // Ends a wait that is under way now; later waits see the flag first.
    responseSemaphore.release();
}

bool TaskWorker::hasTask(const std::function<bool(const DccTask &)> &match) const
{
    QReadLocker locker(&taskListLock);
    return std::any_of(taskList.begin(), taskList.end(), [&](const DccTask *task) { return match(*task); });
}

void TaskWorker::forEachTask(const std::function<void(const DccTask &)> &visit) const
{
    QReadLocker locker(&taskListLock);
    for (const DccTask *task : taskList)
        visit(*task);
}

void TaskWorker::beginning(const DccTask &task)
{
    if (task.kind != TaskKind::IdReset)
        return;
    int dropped = 0;
    {
        QWriteLocker locker(&taskListLock);
        for (auto it = taskList.begin(); it != taskList.end();) {
            DccTask *queued = *it;
            if (!queued->readsByConsistId()) {
                ++it;
            } else if (queued->started) {
                qDebug() << "Consist IDs reset: cancelling id" << queued->id;
                queued->cancelled = true;
                ++it;
            } else {
                qDebug() << "Consist IDs reset: dropping id" << queued->id;
                delete queued;
                // Running tasks are never erased here, so the positions that run() and the
                // nested runHigherPriorityTasks() hold stay valid.
                it = taskList.erase(it);
                ++dropped;
            }
        }
        // Each task not begun was queued with its permit under this lock, and the running ones
        // hold none, so the dropped tasks' permits are all there.
        if (dropped > 0 && !taskSemaphore.tryAcquire(dropped))
            qWarning() << "Task permits out of step after dropping" << dropped << "tasks";
    }
}

void TaskWorker::endIfCancelled() const
{
    if (currentTask && currentTask->cancelled) {
        qDebug() << "Cancelled: packet of id" << currentTask->id << "not sent";
        throw TaskStoppedException();
    }
}

int TaskWorker::dropStaleReplies()
{
    const int stale = responseSemaphore.available();
    return stale > 0 && responseSemaphore.tryAcquire(stale) ? stale : 0;
}

int TaskWorker::waitingCount() const
{
    QReadLocker locker(&taskListLock);
    return int(std::count_if(taskList.begin(), taskList.end(), [](const DccTask *task) { return !task->started; }));
}

void TaskWorker::run()
{
    const std::type_index idle(typeid(DccTask));
    std::type_index running = idle;
    int timeouts = 0;

    for (;;) {
        taskSemaphore.acquire();

        DccTask *task = nullptr;
        {
            QReadLocker locker(&taskListLock);
            if (taskList.empty())
                return;
            task = taskList.front();
        }

        if (running == idle && stopping) {
            // Shutting down: what has not begun is dropped unrun.
            QWriteLocker locker(&taskListLock);
            qDebug() << "Dropping id" << task->id;
            delete task;
            taskList.pop_front();
            continue;
        }

        if (running == idle) {
            task->started = true;
            running = typeOf(*task);
            timeouts = 0;
            emit taskStatusChanged(running, true);
            qDebug() << "Start processing id" << task->id;
            currentPriority = task->priority;
            currentTask = task;
            beginning(*task);
        }

        bool finished = false;
        try {
            switch (task->step(this, true)) {
            case WaitForResponse:
                if (waitForReply() == Reply::Answered) {
                    timeouts = 0;
                    try {
                        task->onResponse(lastAckRecord().status != 0);
                    } catch (const std::exception &) {
                        // A failing response handler only costs this response.
                    }
                } else if (++timeouts >= kMaxConsecutiveTimeouts) {
                    throw NoResponseException();
                }
                taskSemaphore.release();
                break;
            case StepAgain:
                taskSemaphore.release();
                break;
            default:
                finished = true;
                break;
            }
        } catch (const std::exception &e) {
            emit taskStatusChanged(running, e);
            finished = true;
        }

        if (!finished)
            continue;

        {
            QWriteLocker locker(&taskListLock);
            qDebug() << "End processing id" << task->id;
            currentTask = nullptr;
            delete task;
            taskList.pop_front();
        }
        emit taskStatusChanged(running, false);
        running = idle;
    }
}

void TaskWorker::runHigherPriorityTasks()
{
    if (taskSemaphore.available() == 0 || stopping)
        return;
    qDebug() << "taskSemaphore" << taskSemaphore.available();

    taskListLock.lockForRead();
    if (taskList.empty()) {
        qDebug() << "Tasks empty!";
        taskListLock.unlock();
        return;
    }

    auto it = taskList.begin();
    while (it != taskList.end()) {
        DccTask *task = *it;
        if (task->priority <= currentPriority) {
            ++it;
            continue;
        }
        // A stop may have come while the previous one ran.
        if (stopping)
            break;

        qDebug() << "taskSemaphore before acquire() for" << task->id << ":" << taskSemaphore.available();
        // The permit its enqueue released, so run() will not wake for it; never blocks.
        taskSemaphore.acquire();
        task->started = true;
        const int outerPriority = currentPriority;
        currentPriority = task->priority;
        const DccTask *outerTask = currentTask;
        currentTask = task;
        taskListLock.unlock();

        const std::type_index type = typeOf(*task);
        qDebug() << "Start priority processing id" << task->id;
        emit taskStatusChanged(type, true);
        beginning(*task);
        try {
            task->execute(this, true);
        } catch (const std::exception &e) {
            emit taskStatusChanged(type, e);
        }
        emit taskStatusChanged(type, false);
        qDebug() << "End priority processing id" << task->id;

        taskListLock.lockForWrite();
        currentTask = outerTask;
        delete task;
        // Only this thread removes tasks and others only append, so the follower is still valid
        // and tasks queued meanwhile are seen.
        it = taskList.erase(it);
        currentPriority = outerPriority;
        taskListLock.unlock();
        taskListLock.lockForRead();
    }
    taskListLock.unlock();
}

TaskWorker::Reply TaskWorker::waitForReply()
{
    if (waitForResponse())
        return Reply::Answered;
    return settle();
}

TaskWorker::Reply TaskWorker::settle()
{
    // A removal releases a permit to end the wait; nothing is left to settle then.
    const bool late = responseSemaphore.tryAcquire(1, int((kLateReplyLimit - kResponseTimeout).count()));
    if (deviceGone)
        throw NoResponseException();
    int dropped = late ? 1 : 0;
    while (late && dropped < kMaxSettleReplies && responseSemaphore.tryAcquire(1, int(kSettleGap.count()))) {
        if (deviceGone)
            throw NoResponseException();
        ++dropped;
    }
    dropped += dropStaleReplies();
    qDebug() << "No reply in time; link settled," << dropped << "late replies dropped";
    return late ? Reply::Late : Reply::Missing;
}

AckRecord TaskWorker::waitForAck()
{
    if (waitForReply() != Reply::Answered)
        throw NoResponseException();
    return lastAckRecord();
}

bool TaskWorker::waitForResponse()
{
    // The flag is looked at on both sides of the wait: a removal may come before the wait or
    // while it runs, and a permit drained away by a packet's send must not hide it.
    if (deviceGone)
        throw NoResponseException();
    if (stopping && currentTask && currentTask->onlyReads()) {
        qDebug() << "Shutting down: read task id" << currentTask->id << "ends";
        throw TaskStoppedException();
    }
    if (currentTask && currentTask->cancelled) {
        qDebug() << "Cancelled: read task id" << currentTask->id << "ends";
        throw TaskStoppedException();
    }
    // From here on a removal ends the wait through the permit it releases.
    qDebug() << "Waiting for a reply";
    const bool answered = responseSemaphore.tryAcquire(1, int(kResponseTimeout.count()));
    if (deviceGone) {
        // The removal releases a permit: a wait it ended took that one, a wait that ran out none.
        qDebug() << (answered ? "Wait ended by the device's removal" : "Wait timed out, device gone");
        throw NoResponseException();
    }
    return answered;
}

AckRecord TaskWorker::lastAckRecord() const
{
    QMutexLocker locker(&recordLock);
    return lastAck;
}

void TaskWorker::onAckRecord(const AckRecord &record)
{
    {
        QMutexLocker locker(&recordLock);
        lastAck = record;
    }
    responseSemaphore.release();
}

void TaskWorker::onModuleRecord(const ModuleComRecord &record)
{
    {
        QMutexLocker locker(&recordLock);
        lastModuleRecord = record;
    }
    responseSemaphore.release();
}
