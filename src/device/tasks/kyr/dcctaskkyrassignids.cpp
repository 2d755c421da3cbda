/*
 * Sends the assign command for one consist ID and waits for its acknowledgement. Only status 2, a
 * coach's answer, is posted with its data as the end mark and is followed by the queued
 * firmware-version and text-ID reads.
 */
#include "dcctaskkyrassignids.h"

#include "kyrpacket.h"
#include "tasks/nmra/dcctasktextcommand.h"
#include "taskworker.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

TaskResult DccTaskKyrAssignIds::execute(TaskWorker *worker, bool)
{
    kyr::checkConsistId(count);

    DccTaskTextCommand(kyr::assignCommandText(count)).execute(worker, false);
    const AckRecord answer = worker->waitForAck();
    if (answer.status == 2) {
        worker->tilvaronComm->postEvent(KyrConsistIdPresent(count, int(answer.data), true, scan));
        worker->tilvaronComm->readDecoderInfo(count);
        worker->tilvaronComm->readTxtId(count);
    }
    return {};
}
