#pragma once

#include <QByteArray>
#include <QRandomGenerator>

#include <chrono>

namespace tilvaronsim {

// What goes wrong on purpose. Frames are counted from 1 in the order the device received them
// (TilvaronSimulator::framesReceived() tells how many came so far); 0 switches a fault off.
struct FaultPlan
{
    int dropReplyToFrame = 0;            // this frame gets no reply
    double dropReplyProbability = 0.0;   // each reply is dropped with this chance (0..1)
    quint32 seed = 1;                    // of the drop chance; the same seed drops the same replies
    int wrongVerifyAnswers = 0;          // this many verify answers say the opposite; -1 every one
    int corruptWrites = 0;               // this many byte writes store another value; -1 every one
    bool splitReplies = false;           // each reply leaves in two writes
    std::chrono::milliseconds splitGap{20};
    int garbageBeforeReplyToFrame = 0;   // noise is written just before this frame's reply
    bool garbageBeforeEveryReply = false;
    QByteArray garbage = QByteArrayLiteral("\xA5\x5A\x00");
    std::chrono::milliseconds garbageGap{20};  // between the noise and the reply
    std::chrono::milliseconds replyDelay{0};   // added to every reply
    // Replies held back, e.g. past the host's wait: the reply to this frame, to every n-th frame,
    // or each with this chance (its own dice, from the same seed). Later replies wait behind a
    // held one, as the device answers in order.
    int lateReplyToFrame = 0;
    int lateReplyEvery = 0;
    double lateReplyProbability = 0.0;
    std::chrono::milliseconds lateReplyDelay{2500};
    std::chrono::milliseconds lateReplyDelayMax{0}; // above lateReplyDelay: each delay drawn from the range
    int unplugAfterFrame = 0;            // the link closes right after this frame, unanswered
};

// The running state of a plan: counts the one-shot faults down and draws the dice.
class FaultInjector
{
public:
    void setPlan(const FaultPlan &plan);
    const FaultPlan &plan() const { return m_plan; }

    bool dropReply(int frameNumber);
    bool takeWrongVerify() { return take(m_plan.wrongVerifyAnswers); }
    bool takeCorruptWrite() { return take(m_plan.corruptWrites); }
    bool garbageBefore(int frameNumber) const;
    // How long the reply to this frame is held back; 0 when it is not.
    std::chrono::milliseconds lateReplyDelay(int frameNumber);

private:
    static bool take(int &budget);

    FaultPlan m_plan;
    QRandomGenerator m_random{1};
    QRandomGenerator m_lateRandom{1};
};

} // namespace tilvaronsim
