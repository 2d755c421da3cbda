/*
 * Records everything a TilvaronComm reports: three direct connections append events and task
 * status records under one mutex and then wake the thread waiting in waitUntil. Readers copy the
 * lists under the same lock, and waitUntil polls a condition while running the calling thread's
 * event loop, so queued deliveries to that thread still arrive.
 */
#include "eventrecorder.h"

#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

EventRecorder::EventRecorder(TilvaronComm &comm)
{
    connect(&comm, &DeviceComm::signalEvent, this,
            [this](QSharedPointer<TilvaronEvent> event) {
                QMutexLocker locker(&mutex);
                recorded.append(event);
                changed.wakeAll();
                wakeWaiter();
            },
            Qt::DirectConnection);
    connect(&comm.taskWorker, qOverload<std::type_index, bool>(&TaskWorker::taskStatusChanged), this,
            [this](std::type_index type, bool running) {
                QMutexLocker locker(&mutex);
                // A running flag of true gives Started and false gives Ended; no exception type is
                // kept for either.
                tasks.append({type, running ? TaskRecord::Started : TaskRecord::Ended, std::nullopt});
                changed.wakeAll();
                wakeWaiter();
            },
            Qt::DirectConnection);
    connect(&comm.taskWorker, qOverload<std::type_index, const std::exception &>(&TaskWorker::taskStatusChanged),
            this,
            [this](std::type_index type, const std::exception &e) {
                QMutexLocker locker(&mutex);
                // typeid on the reference yields the exception's dynamic type, kept as a
                // type_index because the exception object itself is not stored.
                tasks.append({type, TaskRecord::Failed, std::type_index(typeid(e))});
                changed.wakeAll();
                wakeWaiter();
            },
            Qt::DirectConnection);
}

QList<QSharedPointer<TilvaronEvent>> EventRecorder::events() const
{
    QMutexLocker locker(&mutex);
    return recorded;
}

// No lock here: eventsOf copies the events under the lock, and a level below 0 keeps the messages
// of every level.
QStringList EventRecorder::traces(int level) const
{
    QStringList result;
    for (const auto &m : eventsOf<TilvaronTextMessage>())
        if (level < 0 || m->level == level)
            result.append(m->text);
    return result;
}

QList<EventRecorder::TaskRecord> EventRecorder::taskRecords() const
{
    QMutexLocker locker(&mutex);
    return tasks;
}

int EventRecorder::taskEnds(std::optional<std::type_index> type) const
{
    QMutexLocker locker(&mutex);
    int n = 0;
    for (const TaskRecord &r : tasks)
        if (r.kind == TaskRecord::Ended && (!type || r.task == *type))
            ++n;
    return n;
}

bool EventRecorder::waitForTaskEnds(int n, int timeoutMs, std::optional<std::type_index> type)
{
    // The lambda captures type by reference, which is sound only because it is used inside this
    // call.
    return waitUntil([&] { return taskEnds(type) >= n; }, timeoutMs);
}

std::optional<std::type_index> EventRecorder::failureOf(std::type_index task) const
{
    QMutexLocker locker(&mutex);
    for (const TaskRecord &r : tasks)
        if (r.kind == TaskRecord::Failed && r.task == task)
            return r.exception;
    return std::nullopt;
}

bool EventRecorder::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (deadline.hasExpired())
            return condition();
        // Sleeps in the event loop, so that a frame to write or a reply to read is handled at
        // once; a recorded event wakes it (wakeWaiter), the tick bounds every sleep.
        QTimer tick;
        tick.setSingleShot(true);
        // The tick is clamped to between 0 and 5 ms, so a negative remaining time becomes 0 and no
        // sleep lasts longer than 5 ms.
        tick.start(int(qBound(qint64(0), deadline.remainingTime(), qint64(5))));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void EventRecorder::wakeWaiter()
{
    // thread() is the recorder's own thread; if it has no event dispatcher, nothing is woken.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread()))
        dispatcher->wakeUp();
}

void EventRecorder::clear()
{
    // Clearing does not disconnect anything, so recording goes on after this call.
    QMutexLocker locker(&mutex);
    recorded.clear();
    tasks.clear();
}
