/*
 * Sends the same packet ten times, then pauses the worker 300 ms before anything else is sent.
 */
#include "dcctaskoperationsmode.h"

#include "dcctaskwait.h"
#include "tilvaroncomm.h"

TaskResult DccTaskOperationsMode::execute(TaskWorker *worker, bool)
{
    for (int i = 0; i < 10; ++i)
        worker->tilvaronComm->runTextCommand(QStringLiteral("FF 00"));
    DccTaskWait(300).execute(worker, false);
    return {};
}
