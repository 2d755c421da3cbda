#pragma once

#include <QByteArray>

#include <optional>

namespace tilvaronsim {

// A maker's coach command: address byte(s), 0x1A, op (code in bits 7-5, consist ID in 4-0),
// memory index, argument.
struct KyrCommand
{
    static constexpr quint8 kCommandByte = 0x1A;

    enum Code : quint8 {
        Reset = 0x00,        // with consist ID 0 at the broadcast address: forget every consist ID
        Assign = 0x20,
        VerifyBit = 0xA0,
        WriteCvByte = 0xC0,
        WriteTextByte = 0xE0,
    };
    // Bits of the verify argument.
    static constexpr quint8 kBitNumberMask = 0x07;
    static constexpr quint8 kValueBit = 0x08;
    static constexpr quint8 kTextMemoryBit = 0x40;
    // The presence probe is the question "is bit 7 of CV47 clear" and is answered with module data.
    static constexpr quint8 kProbeIndex = 0x2E;
    static constexpr quint8 kProbeArg = 0x07;

    int address = 0;          // 0 = broadcast
    bool longAddress = false;
    quint8 code = 0;
    quint8 consistId = 0;
    quint8 index = 0;
    quint8 arg = 0;

    bool isProbe() const { return code == VerifyBit && index == kProbeIndex && arg == kProbeArg; }

    // Empty when the packet is not shaped like a coach command.
    static std::optional<KyrCommand> parse(const QByteArray &packet);
};

// The DCC address a packet starts with: broadcast 0, short 1..127, long (two bytes, 0xC0..0xE7
// first). Empty for idle, accessory and reserved address ranges.
struct DccPacketAddress
{
    int address = 0;
    bool longAddress = false;
    int size = 1;             // bytes the address takes in the packet

    static std::optional<DccPacketAddress> parse(const QByteArray &packet);
};

} // namespace tilvaronsim
