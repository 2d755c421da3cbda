/*
 * Holds a decoder's CV bytes and text ID and carries out verify-bit and write-byte commands on
 * them, with the fault injector able to invert a verify answer or change a stored bit.
 */
#include "decodermemory.h"

#include "faultplan.h"
#include "kyrcommand.h"

namespace tilvaronsim {

void DecoderMemory::setCv(int index, quint8 value)
{
    if (index >= 0 && index < m_cv.size())
        m_cv[index] = char(value);
}

void DecoderMemory::setTextId(const QByteArray &text)
{
    // The text is cut first and then padded, so the text ID stays exactly kTextIdSize bytes.
    m_textId = text.left(kTextIdSize);
    m_textId.append(kTextIdSize - m_textId.size(), '\0');
}

DecoderAnswer DecoderMemory::answerKyr(const KyrCommand &command, const DecoderAnswer &ack,
                                       FaultInjector &faults)
{
    switch (command.code) {
    case KyrCommand::VerifyBit: {
        // The text-memory flag in arg picks the bank, and the other arg bits give the bit number
        // and the expected value.
        QByteArray *mem = bank((command.arg & KyrCommand::kTextMemoryBit) ? 1 : 0);
        if (command.index >= mem->size())
            return {};
        const int bit = command.arg & KyrCommand::kBitNumberMask;
        const bool isSet = (quint8(mem->at(command.index)) >> bit) & 1;
        bool matches = isSet == bool(command.arg & KyrCommand::kValueBit);
        if (faults.takeWrongVerify())
            matches = !matches;
        // A mismatch returns the default answer with status 0, which answered() reports as no
        // answer.
        return matches ? ack : DecoderAnswer{};
    }
    case KyrCommand::WriteCvByte:
    case KyrCommand::WriteTextByte: {
        QByteArray *mem = bank(command.code == KyrCommand::WriteCvByte ? 0 : 1);
        if (command.index >= mem->size())
            return {};
        quint8 value = command.arg;
        // A corrupt write flips bit 0 of the stored value but is still acknowledged, so only a
        // later verify shows it.
        if (faults.takeCorruptWrite())
            value ^= 0x01;
        (*mem)[command.index] = char(value);
        return ack;
    }
    default:
        return {};
    }
}

} // namespace tilvaronsim
