#pragma once

#include "dccaddress.h"

#include <QByteArray>

class TaskWorker;

// The maker's coach-decoder command: address byte(s), 0x1A, op (command code in bits 7-5, consist
// ID in bits 4-0), memory index, argument. The check byte is appended by the protocol layer.
namespace kyr {

constexpr quint8 kCommandByte = 0x1A;

enum Code : quint8 {
    Assign = 0x20,
    VerifyBit = 0xA0,
    WriteCvByte = 0xC0,
    WriteTextByte = 0xE0,
};

// Bits of the verify argument.
constexpr quint8 kAskOne = 0x08;        // set: "is the bit 1?", clear: "is it 0?"
constexpr quint8 kTextMemoryBit = 0x40; // set: text-ID memory, clear: CV memory

constexpr int kCvMemory = 0;
constexpr int kTextMemory = 1;
constexpr int kTextIdSize = 12;
constexpr int kFirmwareVersionIndex = 46; // CV47
constexpr int kPreambleBits = 12;
constexpr quint16 kBitQuestionAckParam = 300;

// Five bits of the op byte; 0 addresses the decoder by its DCC address alone.
constexpr int kMaxConsistId = 31;

// Throws WrongParameterException for a consist ID that does not fit the five bits, so that it
// can never spill into the command code.
void checkConsistId(int consistId);

// The address bytes: two for long kinds (0xC0 | high part, low byte), otherwise the low byte.
QByteArray addressBytes(DccAddress address);

QByteArray payload(DccAddress address, quint8 code, int consistId, int index, int arg);

// "!&12000 00 1A 2b 00 00": the assign exchange by consist ID.
QString assignCommandText(int consistId);

// Drops the trailing NUL bytes only; NUL bytes before a non-NUL byte stay.
QByteArray withoutTrailingNuls(QByteArray text);

// The DCC address of the decoder on the programming track, read in service mode; the track is
// back in operations mode afterwards.
DccAddress readAddressInServiceMode(TaskWorker *worker);

} // namespace kyr
