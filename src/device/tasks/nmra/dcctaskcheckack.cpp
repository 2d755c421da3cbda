/*
 * Sends one acknowledgement request. If it fails and resetOnFail is set, it waits 50 ms, sends a
 * second command and judges by that answer instead.
 */
#include "dcctaskcheckack.h"

#include "dcctaskwait.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

TaskResult DccTaskCheckAck::execute(TaskWorker *worker, bool postEvents)
{
    TilvaronComm *comm = worker->tilvaronComm;
    comm->runTextCommand(QStringLiteral("!&12000 %1 0F").arg(address.toHexText()));
    AckRecord answer = worker->waitForAck();

    if (answer.status != 2 && resetOnFail) {
        DccTaskWait(50).execute(worker, false);
        comm->runTextCommand(QStringLiteral("@15 !&50000 fc 02 00 00 00"));
        answer = worker->waitForAck();
    }

    // Only status 2 counts, and after the second command its answer is the one that decides.
    const bool acked = answer.status == 2;
    if (postEvents)
        comm->postEvent(DccCheckAck(acked, address.address, answer));
    return acked;
}
