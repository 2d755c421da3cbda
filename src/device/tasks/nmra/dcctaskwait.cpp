/*
 * Sleeps the worker thread for ms milliseconds; zero or a negative value returns at once without
 * the pause signal.
 */
#include "dcctaskwait.h"

#include "taskworker.h"

TaskResult DccTaskWait::execute(TaskWorker *worker, bool)
{
    if (ms > 0)
        worker->pause(ms);
    return {};
}
