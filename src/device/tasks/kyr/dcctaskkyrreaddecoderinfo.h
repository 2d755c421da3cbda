/*
 * Declares the task that reads one coach's firmware version, addressed by consist ID.
 */
#pragma once

#include "dcctaskkyrspecific.h"

// Reads a coach decoder's firmware version (CV47) and reports it.
class DccTaskKyrReadDecoderInfo : public DccTaskKyrSpecific
{
public:
    explicit DccTaskKyrReadDecoderInfo(int consistId, int priority = 0)
        : DccTaskKyrSpecific(priority), consistId(consistId) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;
    bool onlyReads() const override { return true; }
    // The consist ID is the coach this task concerns.
    int coach() const override { return consistId; }
    // Consist ID 0 does not count as reading by consist ID.
    bool readsByConsistId() const override { return consistId != 0; }

    int consistId;
};
