#pragma once

#include "dcctask.h"

// Base of the KYR tasks that address a coach by its consist ID.
class DccTaskKyrSpecific : public DccTask
{
public:
    using DccTask::DccTask;
};
