/*
 * Declares a task carrying one command text. isSameRequest compares tasks by that text, which lets
 * enqueueUnlessWaiting skip a batch whose identical command still waits unstarted.
 */
#pragma once

#include "dcctask.h"

#include <QString>

// Sends one command of the text-command language.
class DccTaskTextCommand : public DccTask
{
public:
    explicit DccTaskTextCommand(QString command, int priority = 0)
        : DccTask(priority), command(std::move(command)) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;
    bool isSameRequest(const DccTask &other) const override { return sameKey(*this, other, &DccTaskTextCommand::command); }

    QString command;
};
