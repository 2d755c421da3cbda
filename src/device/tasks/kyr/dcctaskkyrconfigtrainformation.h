#pragma once

#include "dcctaskkyrspecific.h"
#include "trainformationconfig.h"

// Writes one formation configuration into coaches 1 to coachCount, one after the other, with
// verified byte writes; 15 progress events per coach. Nothing is undone on failure.
class DccTaskKyrConfigTrainFormation : public DccTaskKyrSpecific
{
public:
    explicit DccTaskKyrConfigTrainFormation(const TrainFormationConfig &config, int priority = 0)
        : DccTaskKyrSpecific(priority), config(config) {}

    TaskResult execute(TaskWorker *worker, bool postEvents) override;

    TrainFormationConfig config;

    // The 14-bit function word of CV13/CV14 and CV21/CV22 for a mask whose bit f is Ff:
    // low byte F1..F8, high byte F0 twice then F9..F12.
    struct FunctionWord {
        quint8 low = 0;
        quint8 high = 0;
    };
    static FunctionWord functionWord(quint32 mask);

private:
    void configureCoach(TaskWorker *worker, int consistId);
    // The coach's end mark from its answer to the assign exchange, asked again up to `retries`
    // times while the answer is not the coach's; then NoResponseException.
    int askEndMark(TaskWorker *worker, int consistId) const;
};
