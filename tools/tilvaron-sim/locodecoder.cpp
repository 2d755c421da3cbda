/*
 * Simulates the locomotive decoder's reaction to each track packet. A reset enters service mode,
 * where a direct-mode instruction acts only once it is confirmed. Any other packet leaves service
 * mode and is checked for the acknowledgement probe or request. Coach commands also leave service
 * mode and go to the decoder memory. Every answer is either empty or the fixed acknowledgement.
 */
#include "locodecoder.h"

#include "dccstreamdecoder.h"
#include "faultplan.h"
#include "kyrcommand.h"

namespace tilvaronsim {

namespace {

bool isReset(const QByteArray &p) { return p.size() == 2 && p.at(0) == 0 && p.at(1) == 0; }
bool isServiceInstruction(const QByteArray &p) { return p.size() == 3 && (quint8(p.at(0)) & 0xF0) == 0x70; }

} // namespace

LocoDecoder::LocoDecoder()
{
    // Short address 3 is in effect because CV29 bit 5 is clear; CV17/CV18 would give ((0xC0 &
    // 0x3F) << 8) | 3 = 3 as well.
    setCv(1, 3);
    setCv(7, 1);      // version
    setCv(8, 13);     // manufacturer: public-domain and do-it-yourself decoders
    setCv(17, 0xC0);
    setCv(18, 0x03);
    setCv(29, 0x06);
    m_memory.setTextId("Loco");
}

quint8 LocoDecoder::cv(int number) const
{
    return number >= 1 && number <= kCvCount ? quint8(m_memory.cv().at(number - 1)) : 0;
}

int LocoDecoder::address() const
{
    return longAddressing() ? ((cv(17) & 0x3F) << 8) | cv(18) : cv(1);
}

bool LocoDecoder::addressedBy(int address, bool longAddress) const
{
    // Broadcast 0 never matches, and a short and a long address with the same number do not match
    // each other.
    return address != 0 && longAddress == longAddressing() && address == this->address();
}

DecoderAnswer LocoDecoder::onPacket(const DccPacket &packet, bool held, FaultInjector &faults,
                                    QString &note)
{
    const QByteArray &p = packet.bytes;
    if (isReset(p)) {
        m_serviceMode = true;
        m_lastServicePacket.clear();
        return {};
    }
    if (m_serviceMode && isServiceInstruction(p)) {
        // A held packet is repeated on the track for the acknowledgement window, so the
        // decoder sees it twice even inside one frame.
        const bool confirmed = held || p == m_lastServicePacket;
        m_lastServicePacket = p;
        // The first copy is only remembered; a held packet or an identical second copy executes.
        return confirmed ? serviceInstruction(p, faults, note) : DecoderAnswer{};
    }
    m_serviceMode = false;
    m_lastServicePacket.clear();

    if (p == kAckProbe)
        return ack();
    const auto addr = DccPacketAddress::parse(p);
    // Operations-mode request: this decoder's own address followed by exactly the byte 0x0F.
    if (addr && addressedBy(addr->address, addr->longAddress) && p.size() == addr->size + 1
        && quint8(p.at(addr->size)) == kAckRequest)
        return ack();
    return {};
}

DecoderAnswer LocoDecoder::serviceInstruction(const QByteArray &p, FaultInjector &faults, QString &note)
{
    const quint8 b0 = quint8(p.at(0));
    // 10-bit index from the low two bits of b0 and the second byte. For example, 0x7D 0x2E gives
    // index 302 (CV303), and (0x7D >> 2) & 3 = 3 selects write.
    const int index = ((b0 & 0x03) << 8) | quint8(p.at(1));
    const quint8 data = quint8(p.at(2));
    const quint8 stored = quint8(m_memory.cv().at(index));
    switch ((b0 >> 2) & 0x03) {
    case 0x3: { // 0111 11VV: write byte
        // A corrupt-write fault stores the value with bit 0 flipped, yet the decoder still
        // acknowledges.
        const quint8 value = faults.takeCorruptWrite() ? quint8(data ^ 0x01) : data;
        m_memory.setCv(index, value);
        note = QStringLiteral("loco writes CV%1 = %2").arg(index + 1).arg(value);
        return ack();
    }
    case 0x1: { // 0111 01VV: verify byte
        // A wrong-verify fault inverts the comparison through the inequality.
        const bool matches = (stored == data) != faults.takeWrongVerify();
        return matches ? ack() : DecoderAnswer{};
    }
    case 0x2: { // 0111 10VV: bit manipulation, data 111K DBBB
        // Bit-manipulation data must begin with 111; anything else gets no answer.
        if ((data & 0xE0) != 0xE0)
            return {};
        const int bit = data & 0x07;
        const bool value = data & 0x08;
        if (data & 0x10) {
            quint8 next = value ? quint8(stored | (1 << bit)) : quint8(stored & ~(1 << bit));
            if (faults.takeCorruptWrite())
                next ^= quint8(1 << bit);
            m_memory.setCv(index, next);
            note = QStringLiteral("loco writes CV%1 bit %2 = %3").arg(index + 1).arg(bit).arg(int(value));
            return ack();
        }
        const bool matches = (bool((stored >> bit) & 1) == value) != faults.takeWrongVerify();
        return matches ? ack() : DecoderAnswer{};
    }
    default: // 0111 00VV is reserved
        return {};
    }
}

DecoderAnswer LocoDecoder::onKyr(const KyrCommand &command, FaultInjector &faults)
{
    // A coach command ends service mode like any non-service packet.
    m_serviceMode = false;
    m_lastServicePacket.clear();
    return m_memory.answerKyr(command, ack(), faults);
}

} // namespace tilvaronsim
