#pragma once

#include "dcctask.h"

// Reads one CV byte in direct mode bit by bit, bit 0 first; result: the byte (int).
class DccTaskReadCvInServiceMode : public DccTask
{
public:
    explicit DccTaskReadCvInServiceMode(int cv, int priority = 0) : DccTask(priority), cv(cv) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;

    int cv; // CV index
};
