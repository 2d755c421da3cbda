#pragma once

#include "dcctask.h"

// Returns the track to normal operation: idle packets, then a pause for the decoders to settle.
class DccTaskOperationsMode : public DccTask
{
public:
    explicit DccTaskOperationsMode(int priority = 0) : DccTask(priority) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;
};
