#pragma once

#include "dcctask.h"

// Brings a decoder on the programming track into service mode: idle packets, then resets.
class DccTaskServiceMode : public DccTask
{
public:
    explicit DccTaskServiceMode(int priority = 0) : DccTask(priority) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;
};
