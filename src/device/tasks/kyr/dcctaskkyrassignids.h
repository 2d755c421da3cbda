#pragma once

#include "dcctaskkyrspecific.h"

// Hands one consist ID to the coach that sees the magnet (or that already holds it); a coach that
// answers with module data is reported and its firmware version and text ID are queued for reading.
class DccTaskKyrAssignIds : public DccTaskKyrSpecific
{
public:
    explicit DccTaskKyrAssignIds(int count, int priority = 0) : DccTaskKyrSpecific(priority), count(count) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;

    int count; // the consist ID to hand out
};
