#pragma once

#include "dcctaskkyrspecific.h"

// One byte of a decoder memory, written and verified by reading it back (at most three writes).
class DccTaskKyrWriteByte : public DccTaskKyrSpecific
{
public:
    DccTaskKyrWriteByte(int memory, int value, int index, int consistId, DccAddress address,
                        int preambleBits, int priority = 0)
        : DccTaskKyrSpecific(priority), memory(memory), value(value), index(index),
          consistId(consistId), address(address), preambleBits(preambleBits) {}

    // Result: quint8, the byte written and read back.
    TaskResult execute(TaskWorker *worker, bool postEvents) override;

    int memory;
    int value;    // 0 to 255
    int index;
    int consistId;
    DccAddress address;
    int preambleBits;
};
