/*
 * Sends one packet ten times, then a second packet five times, with no pause after either.
 */
#include "dcctaskservicemode.h"

#include "tilvaroncomm.h"

TaskResult DccTaskServiceMode::execute(TaskWorker *worker, bool)
{
    for (int i = 0; i < 10; ++i)
        worker->tilvaronComm->runTextCommand(QStringLiteral("FF 00"));
    for (int i = 0; i < 5; ++i)
        worker->tilvaronComm->runTextCommand(QStringLiteral("00 00"));
    return {};
}
