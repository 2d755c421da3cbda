#pragma once

#include <QByteArray>

namespace tilvaronsim {

class FaultInjector;
struct KyrCommand;

// What a decoder put on the track in answer to one packet.
struct DecoderAnswer
{
    quint8 status = 0;       // 0 nothing, 1 acknowledgement, 2 acknowledgement with module data
    qint16 data = 0;         // module data (a coach's end mark)
    quint16 currentMa = 0;   // height of the acknowledgement pulse

    bool answered() const { return status != 0; }
};

// The two memories a KYR decoder exposes: memory 0 the CVs (index = CV number - 1), memory 1
// the 12-byte text ID.
class DecoderMemory
{
public:
    static constexpr int kTextIdSize = 12;

    explicit DecoderMemory(int cvCount) : m_cv(cvCount, '\0'), m_textId(kTextIdSize, '\0') {}

    const QByteArray &cv() const { return m_cv; }
    const QByteArray &textId() const { return m_textId; }
    // Out-of-range indexes are ignored; the text is cut or NUL-filled to 12 bytes.
    void setCv(int index, quint8 value);
    void setTextId(const QByteArray &text);

    // Verify-bit and write-byte commands on either memory, answered with the given pulse.
    // Anything else, or an index outside the memory, gets no answer.
    DecoderAnswer answerKyr(const KyrCommand &command, const DecoderAnswer &ack, FaultInjector &faults);

private:
    QByteArray *bank(int memory) { return memory == 0 ? &m_cv : &m_textId; }

    QByteArray m_cv;
    QByteArray m_textId;
};

} // namespace tilvaronsim
