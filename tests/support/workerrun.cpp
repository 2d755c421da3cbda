/*
 * Runs a test body on the task worker by wrapping it in a DccTask, and waits for it on the calling
 * thread. The task and the waiter share a SharedOutcome through a shared_ptr, so either side may
 * outlive the other. The task writes the outcome under the mutex and then releases the semaphore;
 * runOnWorker polls that semaphore while pumping its own event loop.
 */
#include "workerrun.h"

#include "tilvaroncomm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSemaphore>

#include <memory>

namespace {

struct SharedOutcome {
    QMutex mutex; // guards outcome
    WorkerOutcome outcome;
    QSemaphore done;
};

class DccTaskTestBody : public DccTask
{
public:
    DccTaskTestBody(std::function<TaskResult(TaskWorker *)> body, std::shared_ptr<SharedOutcome> shared,
                    int priority)
        : DccTask(priority), body(std::move(body)), shared(std::move(shared)) {}

    TaskResult execute(TaskWorker *worker, bool) override
    {
        WorkerOutcome out;
        try {
            out.result = body(worker);
        } catch (const std::exception &e) {
            // Only std::exception subclasses are caught; typeid on the reference gives the dynamic
            // type that WorkerOutcome::threw compares against.
            out.exception = std::type_index(typeid(e));
        }
        out.finished = true;
        {
            QMutexLocker locker(&shared->mutex);
            shared->outcome = out;
        }
        shared->done.release();
        return {};
    }

private:
    std::function<TaskResult(TaskWorker *)> body;
    std::shared_ptr<SharedOutcome> shared;
};

} // namespace

WorkerOutcome runOnWorker(TilvaronComm &comm, std::function<TaskResult(TaskWorker *)> body, int timeoutMs,
                          int priority)
{
    auto shared = std::make_shared<SharedOutcome>();
    comm.taskWorker.enqueue(new DccTaskTestBody(std::move(body), shared, priority));
    // Spin this thread's event loop meanwhile: the frames reach a real port, and replies come
    // back from it, only through queued calls on this thread.
    QDeadlineTimer deadline(timeoutMs);
    // Polls in 5 ms slices. On time-out a default WorkerOutcome with finished false is returned,
    // and the task may still write into shared afterwards.
    while (!shared->done.tryAcquire(1, 5)) {
        if (deadline.hasExpired())
            return {};
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QMutexLocker locker(&shared->mutex);
    return shared->outcome;
}
