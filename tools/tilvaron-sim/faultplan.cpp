/*
 * Turns a FaultPlan into decisions per frame. Fixed frame numbers and periods are checked
 * directly, chances are drawn from two generators seeded from the plan, and counted faults are
 * spent from the injector's own copy of the plan.
 */
#include "faultplan.h"

namespace tilvaronsim {

void FaultInjector::setPlan(const FaultPlan &plan)
{
    m_plan = plan;
    // Both generators restart from the seed on every setPlan, so the same plan gives the same
    // drops and delays.
    m_random.seed(plan.seed);
    m_lateRandom.seed(plan.seed);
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

std::chrono::milliseconds FaultInjector::lateReplyDelay(int frameNumber)
{
    // The conditions short-circuit, so the late dice is drawn only for frames that no fixed rule
    // already holds back.
    const bool late = (m_plan.lateReplyToFrame > 0 && frameNumber == m_plan.lateReplyToFrame)
                      || (m_plan.lateReplyEvery > 0 && frameNumber % m_plan.lateReplyEvery == 0)
                      || (m_plan.lateReplyProbability > 0.0
                          && m_lateRandom.generateDouble() < m_plan.lateReplyProbability);
    if (!late)
        return std::chrono::milliseconds(0);
    const qint64 low = m_plan.lateReplyDelay.count();
    const qint64 high = m_plan.lateReplyDelayMax.count();
    // With a delay of 2500 and a max of 3000, bounded(501) gives 2500 to 3000 ms; a max at or
    // below the delay gives the delay itself. This draw uses the late dice's generator too.
    return std::chrono::milliseconds(high > low ? low + qint64(m_lateRandom.bounded(quint64(high - low + 1))) : low);
}

bool FaultInjector::take(int &budget)
{
    // A negative budget never runs out; a positive one is spent one fault at a time down to 0.
    if (budget < 0)
        return true;
    if (budget == 0)
        return false;
    --budget;
    return true;
}

} // namespace tilvaronsim
