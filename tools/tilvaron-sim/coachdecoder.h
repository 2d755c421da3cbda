#pragma once

#include "decodermemory.h"

namespace tilvaronsim {

// One of the maker's coach decoders: reached by consist ID at the broadcast address, it answers
// assign and probe commands with its end mark as module data.
class CoachDecoder
{
public:
    static constexpr int kCvMemorySize = 64;
    static constexpr int kFirmwareVersionIndex = 46;   // CV47
    // Keep bit 7 clear: the presence probe asks whether it is clear, and the version read asks
    // both ways, so a set bit 7 reads as undecidable.
    static constexpr quint8 kDefaultFirmwareVersion = 0x11;
    static constexpr quint16 kAckCurrentMa = 62;

    // position: 0 for the coach next to the locomotive.
    explicit CoachDecoder(int position);

    int consistId() const { return m_consistId; }
    void setConsistId(int id) { m_consistId = id; }
    qint16 endMark() const { return m_endMark; }
    void setEndMark(qint16 mark) { m_endMark = mark; }
    DecoderMemory &memory() { return m_memory; }
    const DecoderMemory &memory() const { return m_memory; }

    // Answer with module data: status 2 and the end mark.
    DecoderAnswer moduleAnswer() const { return {2, m_endMark, kAckCurrentMa}; }
    // A command for the consist ID this coach holds (assign is handled by the train).
    DecoderAnswer onCommand(const KyrCommand &command, FaultInjector &faults);

private:
    int m_consistId = 0;
    qint16 m_endMark = 1;
    DecoderMemory m_memory{kCvMemorySize};
};

} // namespace tilvaronsim
