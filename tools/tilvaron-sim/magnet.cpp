/*
 * Derives the magnet's coach from a base coach plus the whole paces elapsed since its base time.
 * Moving or stepping rebases the magnet and unparks it.
 */
#include "magnet.h"

namespace tilvaronsim {

void Magnet::moveTo(int position, qint64 nowMs)
{
    m_parked = false;
    m_base = position;
    m_baseMs = nowMs;
}

void Magnet::step(qint64 nowMs, int coachCount)
{
    const auto here = position(nowMs, coachCount);
    // When parked, a step goes onto coach 0; past the train, it stays off the end.
    moveTo(here ? *here + 1 : (m_parked ? 0 : coachCount), nowMs);
}

std::optional<int> Magnet::position(qint64 nowMs, int coachCount) const
{
    if (m_parked)
        return std::nullopt;
    qint64 p = m_base;
    if (m_pace.count() > 0 && nowMs > m_baseMs)
        p += (nowMs - m_baseMs) / m_pace.count();
    if (p < 0 || p >= coachCount)
        return std::nullopt;
    return int(p);
}

} // namespace tilvaronsim
