#pragma once

#include "dcctask.h"
#include "kyrlight.h"

#include <QByteArray>

// Writes a text ID: by consist ID into a coach, each byte verified (every failure becomes an event
// without text), or with consist ID 0 into the decoder at a DCC address, followed by a read-back.
class DccTaskNewKyrWriteTxtId : public DccTask, public KyrLight
{
public:
    DccTaskNewKyrWriteTxtId(int consistId, DccAddress address, QByteArray txtId, int priority = 0)
        : DccTask(priority), consistId(consistId), address(address), txtId(std::move(txtId)) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;

    int consistId;
    DccAddress address;
    QByteArray txtId;
};
