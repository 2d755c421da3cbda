/*
 * Writes one byte with a plain packet and confirms it by reading it back through a byte-read task.
 * It repeats until the read equals the value. retries counts the attempts, so with retries 3 at
 * most three writes go out before DataWriteException.
 */
#include "dcctaskkyrwritebyte.h"

#include "dcctaskkyrreadbyte.h"
#include "kyrpacket.h"
#include "taskexceptions.h"
#include "taskworker.h"
#include "tilvaroncomm.h"

TaskResult DccTaskKyrWriteByte::execute(TaskWorker *worker, bool)
{
    quint8 code = 0;
    if (memory == kyr::kCvMemory)
        code = kyr::WriteCvByte;
    else if (memory == kyr::kTextMemory)
        code = kyr::WriteTextByte;
    else
        throw WrongParameterException();
    kyr::checkConsistId(consistId);
    // A value that does not fit the byte could never read back equal.
    if (value < 0 || value > 0xFF)
        throw WrongParameterException();

    for (;;) {
        // A retries of 0 or less fails before anything is sent.
        if (retries <= 0)
            throw DataWriteException();
        worker->tilvaronComm->sendPacket(preambleBits, kyr::payload(address, code, consistId, index, value),
                                         PacketMode::Plain, 0);
        DccTaskKyrReadByte readBack(memory, index, consistId, address, preambleBits);
        if (std::get<int>(readBack.execute(worker, false)) == value)
            return quint8(value);
        --retries;
    }
}
