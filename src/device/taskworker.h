#pragma once

#include "tilvaronprotocol.h"

#include <QMetaType>
#include <QMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QThread>

#include <exception>
#include <list>
#include <typeindex>

class DccTask;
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

    // Worker thread only: runs every queued task of strictly higher priority than the
    // running one to completion, front to back.
    void runHigherPriorityTasks();

    // Worker thread only: waits for the next reply; throws NoResponseException on time-out.
    AckRecord waitForAck();

    // GUI thread: hand one reply over to the worker.
    void onAckRecord(const AckRecord &record);
    void onModuleRecord(const ModuleComRecord &record);

    // One extra permit so that an idle worker looks at its list (and ends when it is empty).
    void wake();

    // Through it tasks send commands and post events.
    TilvaronComm *const tilvaronComm;

    // One permit per 'a' or 'r' frame received.
    QSemaphore responseSemaphore;

    // The most recent acknowledgement record; read it after taking a permit of responseSemaphore.
    AckRecord lastAckRecord() const;

signals:
    void taskStatusChanged(std::type_index taskTypeIndex, bool isRunning);
    void taskStatusChanged(std::type_index taskTypeIndex, const std::exception &e);

protected:
    void run() override;

private:
    // One permit per queued task and per pending repeated step.
    QSemaphore taskSemaphore;
    // Guards taskList and the id sequence; never held while a task runs or a signal is emitted.
    QReadWriteLock taskListLock{QReadWriteLock::NonRecursive};
    std::list<DccTask *> taskList;
    // Priority of the task running now; worker thread only.
    int currentPriority = 0;
    // Protects lastAck and lastModuleRecord: the GUI thread may store the next reply while a
    // task still copies the previous one.
    mutable QMutex recordLock;
    AckRecord lastAck;
    ModuleComRecord lastModuleRecord; // stored, read by no task
};
