#pragma once

#include "dcctask.h"

#include <QSemaphore>

// Holds the worker until the test releases the semaphore, so that the tasks a request queues
// wait behind it and can be looked at. After a minute, longer than any test waits for an event,
// it lets go by itself, so that a test that failed before releasing it still ends.
class GateTask : public DccTask
{
public:
    explicit GateTask(QSemaphore &open) : open(open) {}
    TaskResult execute(TaskWorker *, bool) override
    {
        open.tryAcquire(1, 60000);
        return {};
    }
    QSemaphore &open;
};
