#pragma once

#include "dcctaskkyrspecific.h"

// One bit of a decoder memory, decided by two acknowledgement questions ("is it 1?", "is it 0?").
class DccTaskKyrReadBit : public DccTaskKyrSpecific
{
public:
    DccTaskKyrReadBit(int memory, int index, int consistId, DccAddress address, int bit,
                      int preambleBits, int priority = 0)
        : DccTaskKyrSpecific(priority), memory(memory), index(index), consistId(consistId),
          address(address), bit(bit), preambleBits(preambleBits) {}

    // Result: bool, the bit's value.
    TaskResult execute(TaskWorker *worker, bool postEvents) override;

    int memory;   // 0 CV memory, 1 text-ID memory
    int index;
    int consistId;
    DccAddress address;
    int bit;      // 0 to 7
    int preambleBits;
};
