#pragma once

#include "coachdecoder.h"
#include "locodecoder.h"
#include "magnet.h"

#include <QString>

#include <vector>

namespace tilvaronsim {

class FaultInjector;
struct DccPacket;
struct KyrCommand;

// The track: one locomotive and its coaches in train order (position 0 next to the
// locomotive), and the magnet that passes along them. Hands each packet to the decoders it
// reaches and returns what was seen on the track in answer.
class Train
{
public:
    static constexpr int kMaxCoaches = 31;   // consist IDs have five bits

    explicit Train(int coachCount = 3);

    LocoDecoder &loco() { return m_loco; }
    const LocoDecoder &loco() const { return m_loco; }
    int coachCount() const { return int(m_coaches.size()); }
    // position must be below coachCount().
    CoachDecoder &coach(int position) { return m_coaches.at(size_t(position)); }
    const CoachDecoder &coach(int position) const { return m_coaches.at(size_t(position)); }
    Magnet &magnet() { return m_magnet; }
    const Magnet &magnet() const { return m_magnet; }

    // held: the device keeps the packet on the track while it watches for an acknowledgement.
    // note gets a line for the frame log when a decoder changed state.
    DecoderAnswer deliver(const DccPacket &packet, bool held, qint64 nowMs, FaultInjector &faults,
                          QString &note);

private:
    DecoderAnswer coachCommand(const KyrCommand &command, qint64 nowMs, FaultInjector &faults,
                               QString &note);
    CoachDecoder *holder(int consistId);

    LocoDecoder m_loco;
    std::vector<CoachDecoder> m_coaches;
    Magnet m_magnet;
};

} // namespace tilvaronsim
