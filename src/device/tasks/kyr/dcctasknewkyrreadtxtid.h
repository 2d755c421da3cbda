#pragma once

#include "dcctask.h"
#include "kyrlight.h"

// Reads a text ID: by consist ID from a coach (every failure becomes an event without text), or
// with consist ID 0 from the decoder at a DCC address (kind 0: the address is read in service mode).
class DccTaskNewKyrReadTxtId : public DccTask, public KyrLight
{
public:
    DccTaskNewKyrReadTxtId(int consistId, DccAddress address, int priority = 0)
        : DccTask(priority), consistId(consistId), address(address) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;
    // By consist ID only: the locomotive's path switches the device to service mode and back.
    bool onlyReads() const override { return consistId != 0; }
    int coach() const override { return consistId; }
    bool readsByConsistId() const override { return consistId != 0; }

    int consistId;
    DccAddress address;
};
