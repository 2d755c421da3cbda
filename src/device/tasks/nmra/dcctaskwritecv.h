#pragma once

#include "dcctask.h"

// Writes one CV in direct mode, repeating the write until the decoder acknowledges it or four
// answers in a row were negative. Stepped: each step sends the write once without and once with
// acknowledgement detection.
class DccTaskWriteCv : public DccTask
{
public:
    DccTaskWriteCv(int cvAddr, int cvVal, int priority = 0)
        : DccTask(priority), cvAddr(cvAddr), cvVal(cvVal) {}

    int step(TaskWorker *worker, bool postEvents) override;

    int cvAddr; // CV index (CV number minus 1), 0 to 1023
    int cvVal;  // 0 to 255
};
