#pragma once

#include "dcctask.h"

// Reads the long address from CV17/CV18 in service mode. Result: DccAddress of kind 2.
class DccTaskReadLongAddress : public DccTask
{
public:
    explicit DccTaskReadLongAddress(int priority = 0) : DccTask(priority) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;
};
