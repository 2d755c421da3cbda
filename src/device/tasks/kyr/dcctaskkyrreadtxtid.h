#pragma once

#include "dcctask.h"
#include "kyrlight.h"

#include <QByteArray>

// Reads the 12-byte text ID of the decoder at a DCC address by bit questions, one packet per
// step. Only bit 0 of each byte is confirmed both ways; a missing answer to bits 1 to 7 reads 0.
class DccTaskKyrReadTxtId : public DccTask, public KyrLight
{
public:
    explicit DccTaskKyrReadTxtId(DccAddress address, int priority = 0) : DccTask(priority), address(address) {}

    int step(TaskWorker *worker, bool postEvents) override;
    void onResponse(bool ack) override;

    int byteIndex = 0;
    int bitIndex = 0;
    quint8 currentByte = 0;
    QByteArray txtId;       // bytes read so far
    bool zeroCheck = false; // bit 0 is being asked whether it is 0
    DccAddress address;
};
