// The requests through which the user interface hands work to the task worker. Each only
// queues tasks; results come back as device events.
#include "tilvaroncomm.h"

#include "tasks/kyr/dcctaskkyrassignids.h"
#include "tasks/kyr/dcctaskkyrcheckidpresence.h"
#include "tasks/kyr/dcctaskkyrconfigtrainformation.h"
#include "tasks/kyr/dcctaskkyrreadbyte.h"
#include "tasks/kyr/dcctaskkyrreaddecoderinfo.h"
#include "tasks/kyr/dcctasknewkyrreadtxtid.h"
#include "tasks/kyr/dcctasknewkyrwritetxtid.h"
#include "tasks/nmra/dcctaskservicemode.h"
#include "tasks/nmra/dcctasktextcommand.h"
#include "tasks/nmra/dcctaskwritecv.h"

#include <algorithm>
#include <typeindex>

namespace {

// Queue priorities: short, time-critical work overtakes long work at its next packet.
constexpr int kPriorityAssign = 3;
constexpr int kPriorityPresenceAndDriving = 2;
constexpr int kPriorityConfiguration = 1;
constexpr int kPriorityNormal = 0;

// Memory selector of a coach decoder's CV memory.
constexpr int kCvMemory = 0;

// Clears every coach's consist ID and restarts the magnet sweep.
const QString kResetConsistIds = QStringLiteral("00 1A 00 00 00");

QString packetText(DccAddress address, int instruction)
{
    return QStringLiteral("%1 %2").arg(address.toHexText(), QString::number(instruction, 16));
}

// Whether a task of class Task that matches has not started yet.
template <class Task, class Match>
bool isWaiting(const TaskWorker &worker, Match match)
{
    return worker.hasTask([&match](const DccTask &task) {
        const auto *candidate = dynamic_cast<const Task *>(&task);
        return candidate && match(*candidate);
    }, true);
}

} // namespace

void TilvaronComm::assignIds(int count)
{
    if (count != 0) {
        taskWorker.enqueue(new DccTaskKyrAssignIds(count, kPriorityAssign));
        return;
    }
    for (int i = 0; i < 3; ++i)
        queueTextCommand(kResetConsistIds, kPriorityAssign);
}

void TilvaronComm::checkIdPresence(int count)
{
    taskWorker.enqueue(new DccTaskKyrCheckIdPresence(count, kPriorityPresenceAndDriving));
}

void TilvaronComm::configTrainFormation(const TrainFormationConfig &config)
{
    taskWorker.enqueue(new DccTaskKyrConfigTrainFormation(config, kPriorityConfiguration));
}

void TilvaronComm::readByte(int index, int consistId, DccAddress address, int preambleBits)
{
    taskWorker.enqueue(new DccTaskKyrReadByte(kCvMemory, index, consistId, address, preambleBits, kPriorityNormal));
}

void TilvaronComm::writeTxtId(int consistId, const QByteArray &txtId)
{
    taskWorker.enqueue(new DccTaskNewKyrWriteTxtId(consistId, DccAddress{0, DccAddress::None}, txtId, kPriorityNormal));
}

QStringList TilvaronComm::functionGroupTexts(DccAddress address, quint32 functionMask)
{
    // Function group one (F0 in bit 4, F1-F4), then group two in its two halves (F5-F8, F9-F12).
    const int groupOne = 0x80 | int((functionMask & 1) << 4) | int((functionMask >> 1) & 0x0F);
    const int groupTwoLow = 0xB0 | int((functionMask >> 5) & 0x0F);
    const int groupTwoHigh = 0xA0 | int((functionMask >> 9) & 0x0F);
    QStringList texts;
    for (int instruction : {groupOne, groupTwoLow, groupTwoHigh})
        texts.append(packetText(address, instruction));
    return texts;
}

QString TilvaronComm::speedDirectionText(DccAddress address, int speed, int direction)
{
    return packetText(address, ((direction | 2) << 5) | (speed & 0x0F));
}

void TilvaronComm::sendFunctionGroups(DccAddress address, quint32 functionMask)
{
    for (const QString &text : functionGroupTexts(address, functionMask))
        queueTextCommand(text, kPriorityPresenceAndDriving);
}

void TilvaronComm::sendSpeedDirection(DccAddress address, int speed, int direction)
{
    queueTextCommand(speedDirectionText(address, speed, direction), kPriorityPresenceAndDriving);
}

bool TilvaronComm::isAssignIdsWaiting(int count) const
{
    return isWaiting<DccTaskKyrAssignIds>(taskWorker, [count](const auto &task) { return task.count == count; });
}

bool TilvaronComm::isCheckIdPresenceWaiting(int count) const
{
    return isWaiting<DccTaskKyrCheckIdPresence>(taskWorker, [count](const auto &task) { return task.count == count; });
}

bool TilvaronComm::isTextCommandWaiting(const QString &command) const
{
    return isWaiting<DccTaskTextCommand>(taskWorker, [&command](const auto &task) { return task.command == command; });
}

bool TilvaronComm::isFunctionGroupsWaiting(DccAddress address, quint32 functionMask) const
{
    const QStringList texts = functionGroupTexts(address, functionMask);
    // One of the three still waiting is the whole request still under way.
    return std::any_of(texts.begin(), texts.end(), [this](const QString &text) { return isTextCommandWaiting(text); });
}

bool TilvaronComm::isSpeedDirectionWaiting(DccAddress address, int speed, int direction) const
{
    return isTextCommandWaiting(speedDirectionText(address, speed, direction));
}

bool TilvaronComm::isTxtIdReadQueued(int consistId) const
{
    return taskWorker.hasTask([consistId](const DccTask &task) {
        const auto *read = dynamic_cast<const DccTaskNewKyrReadTxtId *>(&task);
        return read && read->consistId == consistId;
    }, false);
}

bool TilvaronComm::hasUserWork(bool scanReads) const
{
    return taskWorker.hasTask([scanReads](const DccTask &task) {
        const std::type_index type(typeid(task));
        if (type == typeid(DccTaskKyrConfigTrainFormation) || type == typeid(DccTaskKyrReadByte)
            || type == typeid(DccTaskNewKyrWriteTxtId))
            return true;
        return scanReads && (type == typeid(DccTaskKyrReadDecoderInfo) || type == typeid(DccTaskNewKyrReadTxtId));
    }, false);
}

void TilvaronComm::queueTextCommand(const QString &command, int priority)
{
    taskWorker.enqueue(new DccTaskTextCommand(command, priority));
}

void TilvaronComm::onWriteCv(int cvAddr, int cvVal)
{
    taskWorker.enqueue(new DccTaskServiceMode(kPriorityNormal));
    taskWorker.enqueue(new DccTaskWriteCv(cvAddr, cvVal, kPriorityNormal));
}
