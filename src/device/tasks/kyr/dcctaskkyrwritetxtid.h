#pragma once

#include "dcctask.h"
#include "kyrlight.h"

#include <QByteArray>

// Writes the 12-byte text ID of the decoder at a DCC address, one acknowledged packet per byte;
// each byte is repeated until acknowledged, at most four times in a row. Nothing is read back.
class DccTaskKyrWriteTxtId : public DccTask, public KyrLight
{
public:
    DccTaskKyrWriteTxtId(DccAddress address, QByteArray txtId, int priority = 0)
        : DccTask(priority), address(address), txtId(std::move(txtId)) {}

    int step(TaskWorker *worker, bool postEvents) override;

    int byteIndex = 0;
    DccAddress address;
    QByteArray txtId; // shorter texts are filled with NUL bytes, bytes past the twelfth not written
};
