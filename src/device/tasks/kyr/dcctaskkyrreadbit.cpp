#include "dcctaskkyrreadbit.h"

#include "kyrpacket.h"
#include "taskexceptions.h"
#include "taskworker.h"
#include "tilvaroncomm.h"

TaskResult DccTaskKyrReadBit::execute(TaskWorker *worker, bool)
{
    quint8 memoryBits = 0;
    if (memory == kyr::kCvMemory)
        memoryBits = 0;
    else if (memory == kyr::kTextMemory)
        memoryBits = kyr::kTextMemoryBit;
    else
        throw WrongParameterException();
    kyr::checkConsistId(consistId);

    QByteArray packet = kyr::payload(address, kyr::VerifyBit, consistId, index, 0);
    const qsizetype argAt = packet.size() - 1;
    const quint8 question = quint8((bit & 0x07) | memoryBits);

    auto ask = [&](quint8 arg) {
        packet[argAt] = char(arg);
        kyr::dropStaleReplies(worker);
        worker->tilvaronComm->sendPacket(preambleBits, packet, PacketMode::AckDetect,
                                         kyr::kBitQuestionAckParam);
        return worker->waitForAck().status != 0;
    };

    if (retries <= 0)
        throw CvBitReadException();
    for (;;) {
        const bool isOne = ask(question | kyr::kAskOne);
        const bool isZero = ask(question);
        if (isOne != isZero)
            return isOne;
        if (--retries <= 0)
            throw CvBitReadException();
    }
}
