#pragma once

#include "dcctaskkyrspecific.h"

// Hands one consist ID to the coach that sees the magnet (or that already holds it); a coach that
// answers with module data is reported and its firmware version and text ID are queued for reading.
class DccTaskKyrAssignIds : public DccTaskKyrSpecific
{
public:
    explicit DccTaskKyrAssignIds(int count, int priority = 0, int scan = 0)
        : DccTaskKyrSpecific(priority), count(count), scan(scan) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;

    int count; // the consist ID to hand out
    int scan;  // the scan it was queued in, passed on with the coach it finds
};
