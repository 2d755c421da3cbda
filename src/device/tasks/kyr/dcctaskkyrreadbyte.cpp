/*
 * Assembles a byte from eight single-bit read tasks, bit 0 first, setting 1 << bit for each bit
 * that reads 1. A failing bit read throws before any event is posted.
 */
#include "dcctaskkyrreadbyte.h"

#include "dcctaskkyrreadbit.h"
#include "taskworker.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

TaskResult DccTaskKyrReadByte::execute(TaskWorker *worker, bool postEvents)
{
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        DccTaskKyrReadBit readBit(memory, index, consistId, address, bit, preambleBits);
        if (std::get<bool>(readBit.execute(worker, false)))
            value |= 1 << bit;
    }
    if (postEvents)
        worker->tilvaronComm->postEvent(TilvaronCv(index, value, consistId));
    return value;
}
