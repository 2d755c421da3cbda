#pragma once

#include "dccaddress.h"
#include "dcctask.h"

// Asks a decoder on the main track for an acknowledgement; result: whether it gave one with
// module data (status 2).
class DccTaskCheckAck : public DccTask
{
public:
    DccTaskCheckAck(bool resetOnFail, DccAddress address, int priority = 0)
        : DccTask(priority), resetOnFail(resetOnFail), address(address) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;

    bool resetOnFail;
    DccAddress address;
};
