/*
 * Routes each DCC packet to the locomotive's decoder or the coaches. Packets that
 * KyrCommand::parse rejects go to the locomotive alone. Parsed ones with consist ID 0 and a
 * nonzero address reach the locomotive only if it answers to that address. Every other parsed one
 * still passes through the locomotive, and reaches the coaches only at the broadcast address.
 * There, coachCommand handles Reset, which clears all IDs and restarts the magnet, and Assign,
 * which uses the magnet's position. Every other command goes to the coaches holding its consist
 * ID.
 */
#include "train.h"

#include "dccstreamdecoder.h"
#include "kyrcommand.h"

namespace tilvaronsim {

Train::Train(int coachCount)
{
    // Out-of-range counts are clamped: 40 gives 31 coaches, -2 gives none. Each coach is built
    // with its position in the train.
    const int n = qBound(0, coachCount, kMaxCoaches);
    m_coaches.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        m_coaches.emplace_back(i);
}

DecoderAnswer Train::deliver(const DccPacket &packet, bool held, qint64 nowMs, FaultInjector &faults,
                             QString &note)
{
    const auto command = KyrCommand::parse(packet.bytes);
    if (!command)
        return m_loco.onPacket(packet, held, faults, note);
    if (command->consistId == 0 && command->address != 0) {
        if (!m_loco.addressedBy(command->address, command->longAddress))
            return {};
        const DecoderAnswer answer = m_loco.onKyr(*command, faults);
        // Only writes are logged, not VerifyBit; memory 0 is the CV store and memory 1 serves any
        // other code.
        if (answer.answered() && command->code != KyrCommand::VerifyBit)
            note = QStringLiteral("loco stores %1 at index %2 of memory %3")
                       .arg(command->arg).arg(command->index)
                       .arg(command->code == KyrCommand::WriteCvByte ? 0 : 1);
        return answer;
    }
    // Still a packet to the locomotive's decoder: it leaves service mode like on any other.
    QString ignored;
    // The locomotive's answer is dropped here so that only the coaches' answer reaches the track.
    m_loco.onPacket(packet, held, faults, ignored);
    if (command->address != 0)
        return {}; // coaches listen to consist commands at the broadcast address only
    return coachCommand(*command, nowMs, faults, note);
}

CoachDecoder *Train::holder(int consistId)
{
    for (CoachDecoder &c : m_coaches) {
        if (c.consistId() == consistId)
            return &c;
    }
    return nullptr;
}

DecoderAnswer Train::coachCommand(const KyrCommand &command, qint64 nowMs, FaultInjector &faults,
                                  QString &note)
{
    if (command.code == KyrCommand::Reset) {
        // A Reset carrying a consist ID is ignored. A valid one is never acknowledged either.
        if (command.consistId != 0)
            return {};
        for (CoachDecoder &c : m_coaches)
            c.setConsistId(0);
        m_magnet.restart(nowMs);
        note = QStringLiteral("consist IDs cleared, magnet at the locomotive's end");
        return {};
    }
    if (command.consistId == 0)
        return {};
    if (command.code == KyrCommand::Assign) {
        // A coach that already holds the ID answers again, wherever the magnet is, so a repeated
        // Assign is idempotent.
        if (CoachDecoder *c = holder(command.consistId))
            return c->moduleAnswer();
        const auto under = m_magnet.position(nowMs, coachCount());
        // Silence when the magnet is past the train or over a coach that already has an ID.
        if (!under || coach(*under).consistId() != 0)
            return {};
        CoachDecoder &c = coach(*under);
        c.setConsistId(command.consistId);
        note = QStringLiteral("coach %1 takes consist ID %2").arg(*under + 1).arg(command.consistId);
        return c.moduleAnswer();
    }
    // A write reaches every coach holding the ID; the first one in the train is heard.
    DecoderAnswer answer;
    // first stays true until a holder is found, so it also tells below whether any coach took the
    // command.
    bool first = true;
    for (CoachDecoder &c : m_coaches) {
        if (c.consistId() != command.consistId)
            continue;
        const DecoderAnswer a = c.onCommand(command, faults);
        if (first)
            answer = a;
        first = false;
        // A verify stops at the first holder; writes go on to every duplicate holder, though only
        // the first one's answer is returned.
        if (command.code == KyrCommand::VerifyBit)
            break;
    }
    if (!first && (command.code == KyrCommand::WriteCvByte || command.code == KyrCommand::WriteTextByte))
        note = QStringLiteral("consist ID %1 stores %2 at index %3 of memory %4")
                   .arg(command.consistId).arg(command.arg).arg(command.index)
                   .arg(command.code == KyrCommand::WriteCvByte ? 0 : 1);
    return answer;
}

} // namespace tilvaronsim
