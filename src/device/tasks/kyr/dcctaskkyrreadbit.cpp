#include "dcctaskkyrreadbit.h"

#include "kyrpacket.h"
#include "taskexceptions.h"
#include "taskworker.h"
#include "tilvaroncomm.h"

#include <optional>

namespace {

// Questions of one bit whose replies may come late before the device counts as not answering.
constexpr int kLateRepliesPerBit = 4;

} // namespace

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

    // No value when the reply came only after the wait: the link has settled since, and the
    // pair is asked again, since an answer from before the settling cannot be trusted.
    int lateLeft = kLateRepliesPerBit;
    auto ask = [&](quint8 arg) -> std::optional<bool> {
        packet[argAt] = char(arg);
        worker->dropStaleReplies();
        worker->tilvaronComm->sendPacket(preambleBits, packet, PacketMode::AckDetect,
                                         kyr::kBitQuestionAckParam);
        switch (worker->waitForReply()) {
        case TaskWorker::Reply::Answered:
            return worker->lastAckRecord().status != 0;
        case TaskWorker::Reply::Late:
            if (--lateLeft < 0)
                throw NoResponseException();
            return std::nullopt;
        case TaskWorker::Reply::Missing:
            break;
        }
        throw NoResponseException();
    };

    if (retries <= 0)
        throw CvBitReadException();
    for (;;) {
        const std::optional<bool> isOne = ask(question | kyr::kAskOne);
        if (!isOne)
            continue;
        const std::optional<bool> isZero = ask(question);
        if (!isZero)
            continue;
        if (*isOne != *isZero)
            return *isOne;
        if (--retries <= 0)
            throw CvBitReadException();
    }
}
