/*
 * The default step and execute call each other, so a subclass overrides one of them. execute
 * loops: WaitForResponse waits for a reply and passes its acknowledgement to onResponse, StepAgain
 * repeats, and anything else returns result.
 */
#include "dcctask.h"

#include "taskexceptions.h"
#include "taskworker.h"

int DccTask::step(TaskWorker *worker, bool postEvents)
{
    execute(worker, postEvents);
    return Done;
}

TaskResult DccTask::execute(TaskWorker *worker, bool postEvents)
{
    for (;;) {
        switch (step(worker, postEvents)) {
        case WaitForResponse:
            if (worker->waitForReply() != TaskWorker::Reply::Answered)
                throw NoResponseException();
            // A nonzero status counts as an acknowledgement.
            onResponse(worker->lastAckRecord().status != 0);
            break;
        case StepAgain:
            break;
        default:
            return result;
        }
    }
}

void DccTask::onResponse(bool ack)
{
    if (ack) {
        // An ack restores all three attempts; a refusal spends one.
        retries = 3;
        acked = true;
    } else {
        --retries;
        acked = false;
    }
}

bool DccTask::isSameRequest(const DccTask &) const
{
    return false;
}
