#include "faultplan.h"

namespace tilvaronsim {

void FaultInjector::setPlan(const FaultPlan &plan)
{
    m_plan = plan;
    m_random.seed(plan.seed);
}

bool FaultInjector::dropReply(int frameNumber)
{
    if (m_plan.dropReplyToFrame > 0 && frameNumber == m_plan.dropReplyToFrame)
        return true;
    // Draw only when the chance is on, so switching it on later still gives the seeded sequence.
    return m_plan.dropReplyProbability > 0.0
           && m_random.generateDouble() < m_plan.dropReplyProbability;
}

bool FaultInjector::garbageBefore(int frameNumber) const
{
    return m_plan.garbageBeforeEveryReply
           || (m_plan.garbageBeforeReplyToFrame > 0 && frameNumber == m_plan.garbageBeforeReplyToFrame);
}

bool FaultInjector::take(int &budget)
{
    if (budget < 0)
        return true;
    if (budget == 0)
        return false;
    --budget;
    return true;
}

} // namespace tilvaronsim
