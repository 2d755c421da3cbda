#pragma once

#include "dcctask.h"

#include <QSemaphore>

// Holds the worker until the test releases the semaphore (or ten seconds pass), so that the
// tasks a request queues wait behind it and can be looked at.
class GateTask : public DccTask
{
public:
    explicit GateTask(QSemaphore &open) : open(open) {}
    TaskResult execute(TaskWorker *, bool) override
    {
        open.tryAcquire(1, 10000);
        return {};
    }
    QSemaphore &open;
};
