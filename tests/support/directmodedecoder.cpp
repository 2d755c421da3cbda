/*
 * Simulates a direct-mode decoder: a CV map answers each AckDetect frame that answer() decodes,
 * and script() wraps answer() in a callback that captures this. One mutex guards the CVs and the
 * write count, so the test thread and the responder's calling thread can both use them.
 */
#include "directmodedecoder.h"

void DirectModeDecoder::setCv(int index, quint8 value)
{
    QMutexLocker locker(&mutex);
    cvs[index] = value;
}

quint8 DirectModeDecoder::cv(int index) const
{
    QMutexLocker locker(&mutex);
    const auto it = cvs.find(index);
    return it == cvs.end() ? 0 : it->second;
}

int DirectModeDecoder::writeCount() const
{
    QMutexLocker locker(&mutex);
    return writes;
}

ScriptedResponder::AckScript DirectModeDecoder::script()
{
    return [this](const SentFrame &frame) { return answer(frame); };
}

std::optional<AckRecord> DirectModeDecoder::answer(const SentFrame &frame)
{
    const AckRecord nack = ScriptedResponder::ack(0);
    // Anything but a well-formed, checksum-correct three-byte payload gets a status 0 record, not
    // silence.
    if (!frame.wellFormed || !frame.checkOk || frame.payload.size() != 3)
        return nack;
    const quint8 instr = quint8(frame.payload[0]);
    if ((instr & 0xF0) != 0x70)
        return nack;
    // The two low instruction bits are the high bits of the index, so for example instr 0x7D with
    // a second byte of 0x1B gives (1 << 8) | 0x1B = 283.
    const int index = ((instr & 0x03) << 8) | quint8(frame.payload[1]);
    const quint8 data = quint8(frame.payload[2]);

    QMutexLocker locker(&mutex);
    // operator[] inserts a missing CV as 0, so verifying an unset CV compares against 0.
    quint8 &value = cvs[index];
    bool acked = false;
    switch ((instr >> 2) & 0x03) {
    case 0x3: // write byte
        value = data;
        ++writes;
        acked = true;
        break;
    case 0x1: // verify byte
        acked = value == data;
        break;
    case 0x2: { // bit manipulation
        // Bit manipulation requires the top three data bits set; otherwise acked stays false and a
        // nack is returned.
        if ((data & 0xE0) != 0xE0)
            break;
        const int bit = data & 0x07;
        const bool d = data & 0x08;
        if (data & 0x10) {
            value = d ? quint8(value | (1 << bit)) : quint8(value & ~(1 << bit));
            ++writes;
            acked = true;
        } else {
            acked = bool((value >> bit) & 1) == d;
        }
        break;
    }
    default:
        break;
    }
    return acked ? ScriptedResponder::ack(ackStatus) : nack;
}
