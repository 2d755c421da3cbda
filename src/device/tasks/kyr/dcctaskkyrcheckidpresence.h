#pragma once

#include "dcctaskkyrspecific.h"

// Probes consist IDs 1 to count and reports for each whether a coach answered with module data.
class DccTaskKyrCheckIdPresence : public DccTaskKyrSpecific
{
public:
    explicit DccTaskKyrCheckIdPresence(int count, int priority = 0)
        : DccTaskKyrSpecific(priority), count(count) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;
    bool onlyReads() const override { return true; }
    bool readsByConsistId() const override { return count > 0; }
    bool isSameRequest(const DccTask &other) const override { return sameKey(*this, other, &DccTaskKyrCheckIdPresence::count); }

    int count; // the highest consist ID to probe
};
