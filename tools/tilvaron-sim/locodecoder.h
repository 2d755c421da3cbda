#pragma once

#include "decodermemory.h"

#include <QString>

namespace tilvaronsim {

class FaultInjector;
struct DccPacket;
struct KyrCommand;

// The locomotive's NMRA decoder: direct-mode service programming after reset packets,
// the acknowledgement request by address in operations mode, and the maker's text-ID commands
// by its DCC address (short from CV1, or long from CV17/CV18 when CV29 bit 5 is set).
class LocoDecoder
{
public:
    static constexpr int kCvCount = 1024;        // the 10-bit CV address of direct mode
    static constexpr quint16 kAckCurrentMa = 85;
    static constexpr quint8 kAckStatus = 2;      // how the device reports an NMRA acknowledgement
    static constexpr quint8 kAckRequest = 0x0F;
    // Fallback of the acknowledgement check: a packet to reserved address 252 that every
    // decoder on the track acknowledges.
    static inline const QByteArray kAckProbe = QByteArray::fromHex("fc02000000");

    LocoDecoder();

    DecoderMemory &memory() { return m_memory; }
    const DecoderMemory &memory() const { return m_memory; }
    // CV by its number (1-based); 0 outside 1..1024.
    quint8 cv(int number) const;
    void setCv(int number, quint8 value) { m_memory.setCv(number - 1, value); }

    bool longAddressing() const { return cv(29) & 0x20; }
    int address() const;
    bool addressedBy(int address, bool longAddress) const;
    bool inServiceMode() const { return m_serviceMode; }

    // Any packet that is not a coach command. note gets a line for the frame log when the
    // decoder did something.
    DecoderAnswer onPacket(const DccPacket &packet, bool held, FaultInjector &faults, QString &note);
    // A coach command sent to the locomotive's own address with consist ID 0.
    DecoderAnswer onKyr(const KyrCommand &command, FaultInjector &faults);

private:
    DecoderAnswer serviceInstruction(const QByteArray &p, FaultInjector &faults, QString &note);
    static DecoderAnswer ack() { return {kAckStatus, 0, kAckCurrentMa}; }

    DecoderMemory m_memory{kCvCount};
    bool m_serviceMode = false;     // entered by a reset packet, left by any other packet
    QByteArray m_lastServicePacket; // a service instruction acts only when received twice in a row
};

} // namespace tilvaronsim
