#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

namespace tilvaronsim {

// The magnet the user passes along the train. After a consist-ID reset it starts at the coach
// next to the locomotive and moves on by one coach every pace; a pace of 0 leaves it where it is
// until it is moved by hand. Times are the simulator's milliseconds.
class Magnet
{
public:
    static constexpr std::chrono::milliseconds kDefaultPace{1000};

    void setPace(std::chrono::milliseconds pace) { m_pace = pace.count() > 0 ? pace : std::chrono::milliseconds{0}; }
    std::chrono::milliseconds pace() const { return m_pace; }

    void restart(qint64 nowMs) { moveTo(0, nowMs); }
    void moveTo(int position, qint64 nowMs);
    // Hand step to the next coach (onto the first one when parked).
    void step(qint64 nowMs, int coachCount);
    void park() { m_parked = true; }

    // Coach under the magnet (0 = next to the locomotive), empty when it is off the train.
    std::optional<int> position(qint64 nowMs, int coachCount) const;

private:
    std::chrono::milliseconds m_pace = kDefaultPace;
    bool m_parked = true;   // until the first reset: a fresh train is not being scanned
    int m_base = 0;
    qint64 m_baseMs = 0;
};

} // namespace tilvaronsim
