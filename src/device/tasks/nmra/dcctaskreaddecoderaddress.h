#pragma once

#include "dcctask.h"

// Reads a decoder's primary address in service mode: CV29 tells whether CV1 or CV17/CV18 holds
// it. Result: DccAddress of kind 1 or 2.
class DccTaskReadDecoderAddress : public DccTask
{
public:
    explicit DccTaskReadDecoderAddress(int priority = 0) : DccTask(priority) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;
};
