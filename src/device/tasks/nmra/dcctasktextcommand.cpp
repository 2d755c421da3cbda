/*
 * Passes the stored command text unchanged to the communication layer and returns an empty result.
 */
#include "dcctasktextcommand.h"

#include "tilvaroncomm.h"

TaskResult DccTaskTextCommand::execute(TaskWorker *worker, bool)
{
    worker->tilvaronComm->runTextCommand(command);
    return {};
}
