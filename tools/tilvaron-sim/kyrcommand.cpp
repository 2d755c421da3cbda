/*
 * Parses the DCC address at the start of a packet, then the coach command shape. That shape is
 * exactly four bytes after the address: the command byte, then op, index and argument.
 */
#include "kyrcommand.h"

namespace tilvaronsim {

std::optional<DccPacketAddress> DccPacketAddress::parse(const QByteArray &packet)
{
    if (packet.isEmpty())
        return std::nullopt;
    const quint8 first = quint8(packet.at(0));
    if (first <= 0x7F)
        return DccPacketAddress{first, false, 1};
    if (first >= 0xC0 && first <= 0xE7 && packet.size() >= 2)
        return DccPacketAddress{((first & 0x3F) << 8) | quint8(packet.at(1)), true, 2};
    return std::nullopt;
}

std::optional<KyrCommand> KyrCommand::parse(const QByteArray &packet)
{
    const auto addr = DccPacketAddress::parse(packet);
    if (!addr || packet.size() != addr->size + 4 || quint8(packet.at(addr->size)) != kCommandByte)
        return std::nullopt;
    const quint8 op = quint8(packet.at(addr->size + 1));
    KyrCommand c;
    c.address = addr->address;
    c.longAddress = addr->longAddress;
    c.code = op & 0xE0;
    c.consistId = op & 0x1F;
    c.index = quint8(packet.at(addr->size + 2));
    c.arg = quint8(packet.at(addr->size + 3));
    return c;
}

} // namespace tilvaronsim
