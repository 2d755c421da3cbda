#pragma once

#include "dcctask.h"

// Reads one CV bit in direct mode by verifying each candidate value; result: the bit (bool).
// `retries` counts the passes left.
class DccTaskReadCvBitInServiceMode : public DccTask
{
public:
    DccTaskReadCvBitInServiceMode(int cv, int bit, bool zeroFirst, int priority = 0)
        : DccTask(priority), cv(cv), bit(bit), zeroFirst(zeroFirst) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;

    int cv;         // CV index, 0 to 1023
    int bit;        // 0 to 7
    bool zeroFirst; // verify 0 before 1
};
