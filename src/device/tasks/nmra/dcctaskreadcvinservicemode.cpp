/*
 * Builds a CV byte from eight single-bit reads, each verifying 0 before 1. A bit read that throws
 * ends the whole read, and nothing is posted.
 */
#include "dcctaskreadcvinservicemode.h"

#include "dcctaskreadcvbitinservicemode.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

TaskResult DccTaskReadCvInServiceMode::execute(TaskWorker *worker, bool postEvents)
{
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (std::get<bool>(DccTaskReadCvBitInServiceMode(cv, bit, false).execute(worker, false)))
            value |= 1 << bit;
    }
    if (postEvents)
        worker->tilvaronComm->postEvent(TilvaronCv(cv, value, 0));
    return value;
}
