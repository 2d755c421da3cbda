#include "dcctaskwait.h"

#include <QThread>

TaskResult DccTaskWait::execute(TaskWorker *, bool)
{
    if (ms > 0)
        QThread::msleep(ulong(ms));
    return {};
}
