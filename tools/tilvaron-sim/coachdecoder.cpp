/*
 * A coach decoder seeds its CVs and text ID when it is built, then answers probes with its end
 * mark and passes every other command to its memory.
 */
#include "coachdecoder.h"

#include "kyrcommand.h"

namespace tilvaronsim {

CoachDecoder::CoachDecoder(int position)
{
    m_memory.setCv(0, 3);       // CV1: short address 3, as delivered
    m_memory.setCv(28, 0x06);   // CV29
    m_memory.setCv(kFirmwareVersionIndex, kDefaultFirmwareVersion);
    // Position 0 gives "Coach 1"; setTextId cuts or NUL-fills the text to 12 bytes.
    m_memory.setTextId(QByteArray("Coach ") + QByteArray::number(position + 1));
}

DecoderAnswer CoachDecoder::onCommand(const KyrCommand &command, FaultInjector &faults)
{
    if (command.isProbe())
        return moduleAnswer();
    return m_memory.answerKyr(command, {1, 0, kAckCurrentMa}, faults);
}

} // namespace tilvaronsim
