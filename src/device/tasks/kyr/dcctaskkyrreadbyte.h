#pragma once

#include "dcctaskkyrspecific.h"

// One byte of a decoder memory, read bit by bit from bit 0 upward.
class DccTaskKyrReadByte : public DccTaskKyrSpecific
{
public:
    DccTaskKyrReadByte(int memory, int index, int consistId, DccAddress address, int preambleBits,
                       int priority = 0)
        : DccTaskKyrSpecific(priority), memory(memory), index(index), consistId(consistId),
          address(address), preambleBits(preambleBits) {}

    // Result: int, the byte. Posts TilvaronCv when postEvents.
    TaskResult execute(TaskWorker *worker, bool postEvents) override;
    bool onlyReads() const override { return true; }
    bool readsByConsistId() const override { return consistId != 0; }

    int memory;
    int index;
    int consistId;
    DccAddress address;
    int preambleBits;
};
