#pragma once

#include "dcctask.h"

// A pause on the worker thread. It sends nothing, so nothing overtakes it while it sleeps.
class DccTaskWait : public DccTask
{
public:
    explicit DccTaskWait(int ms, int priority = 0) : DccTask(priority), ms(ms) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;

    int ms;
};
