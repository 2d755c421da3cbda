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
#include "tasks/kyr/kyrpacket.h"
#include "tasks/nmra/dcctaskservicemode.h"
#include "tasks/nmra/dcctasktextcommand.h"
#include "tasks/nmra/dcctaskwritecv.h"

#include <algorithm>
#include <memory>

namespace {

// Queue priorities: short, time-critical work overtakes long work at its next packet. The
// user's keys (function and direction packets) overtake the presence check, which takes one
// question per coach; they send without waiting for a reply.
constexpr int kPriorityAssign = 3;
constexpr int kPriorityDriving = 3;
constexpr int kPriorityPresence = 2;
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

TilvaronComm::TaskBatch textCommands(const QStringList &texts, int priority)
{
    TilvaronComm::TaskBatch tasks;
    for (const QString &text : texts)
        tasks.push_back(std::make_unique<DccTaskTextCommand>(text, priority));
    return tasks;
}

QStringList functionGroupTexts(DccAddress address, quint32 functionMask)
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

// The reset is of its own kind: as it runs, the reads of the scan before it are dropped.
TilvaronComm::TaskBatch assignIdsTasks(int count, int scan)
{
    if (count == 0) {
        TilvaronComm::TaskBatch resets = textCommands({kResetConsistIds, kResetConsistIds, kResetConsistIds}, kPriorityAssign);
        for (std::unique_ptr<DccTask> &reset : resets)
            reset->kind = TaskKind::IdReset;
        return resets;
    }
    TilvaronComm::TaskBatch tasks;
    tasks.push_back(std::make_unique<DccTaskKyrAssignIds>(count, kPriorityAssign, scan));
    return tasks;
}

} // namespace

void TilvaronComm::queue(TaskBatch tasks)
{
    for (std::unique_ptr<DccTask> &task : tasks)
        taskWorker.enqueue(task.release());
}

void TilvaronComm::queueUnlessWaiting(std::vector<TaskBatch> requests)
{
    taskWorker.enqueueUnlessWaiting(std::move(requests));
}

TilvaronComm::TaskBatch TilvaronComm::checkIdPresenceTasks(int count)
{
    TaskBatch tasks;
    tasks.push_back(std::make_unique<DccTaskKyrCheckIdPresence>(count, kPriorityPresence));
    return tasks;
}

TilvaronComm::TaskBatch TilvaronComm::functionGroupsTasks(DccAddress address, quint32 functionMask)
{
    return textCommands(functionGroupTexts(address, functionMask), kPriorityDriving);
}

TilvaronComm::TaskBatch TilvaronComm::speedDirectionTasks(DccAddress address, int speed, int direction)
{
    return textCommands({packetText(address, ((direction | 2) << 5) | (speed & 0x0F))}, kPriorityDriving);
}

void TilvaronComm::assignIds(int count)
{
    if (count == 0)
        ++scans;
    queue(assignIdsTasks(count, scans));
}

void TilvaronComm::checkIdPresence(int count)
{
    queue(checkIdPresenceTasks(count));
}

void TilvaronComm::configTrainFormation(const TrainFormationConfig &config)
{
    taskWorker.enqueue(withKind(TaskKind::UserWork, new DccTaskKyrConfigTrainFormation(config, kPriorityConfiguration)));
}

void TilvaronComm::readByte(int index, int consistId, DccAddress address, int preambleBits)
{
    taskWorker.enqueue(withKind(TaskKind::UserWork,
                                new DccTaskKyrReadByte(kCvMemory, index, consistId, address, preambleBits, kPriorityNormal)));
}

void TilvaronComm::writeTxtId(int consistId, const QByteArray &txtId)
{
    taskWorker.enqueue(withKind(TaskKind::UserWork, new DccTaskNewKyrWriteTxtId(consistId, DccAddress{0, DccAddress::None},
                                                                                txtId, kPriorityNormal)));
}

void TilvaronComm::sendFunctionGroups(DccAddress address, quint32 functionMask)
{
    queue(functionGroupsTasks(address, functionMask));
}

void TilvaronComm::sendSpeedDirection(DccAddress address, int speed, int direction)
{
    queue(speedDirectionTasks(address, speed, direction));
}

void TilvaronComm::offerConsistId(int consistId)
{
    if (consistId < 1 || consistId > kyr::kMaxConsistId)
        return;
    // One look at the queue, so that a reset running meanwhile cannot split the answer.
    bool assigning = false;
    bool resetting = false;
    bool reading = false;
    taskWorker.forEachTask([&](const DccTask &task) {
        assigning = assigning || dynamic_cast<const DccTaskKyrAssignIds *>(&task) != nullptr;
        resetting = resetting || task.kind == TaskKind::IdReset;
        reading = reading || (task.kind == TaskKind::ScanRead && task.coach() == consistId);
    });
    // While a reset is queued, every scan read is of the scan before it: the reset drops it as it
    // runs, and no coach holds its ID any more.
    if (!assigning && (resetting || !reading))
        assignIds(consistId);
}

bool TilvaronComm::hasTaskOfKind(std::initializer_list<TaskKind> kinds) const
{
    return taskWorker.hasTask([kinds](const DccTask &task) {
        return std::find(kinds.begin(), kinds.end(), task.kind) != kinds.end();
    });
}

bool TilvaronComm::hasUserWork() const
{
    return hasTaskOfKind({TaskKind::UserWork});
}

bool TilvaronComm::hasUserWorkOrScanReads() const
{
    return hasTaskOfKind({TaskKind::UserWork, TaskKind::ScanRead});
}

bool TilvaronComm::isTxtIdReadQueued(int consistId) const
{
    return taskWorker.hasTask([consistId](const DccTask &task) {
        const auto *read = dynamic_cast<const DccTaskNewKyrReadTxtId *>(&task);
        return read && read->consistId == consistId;
    });
}

bool TilvaronComm::isTxtIdWriteQueued() const
{
    return taskWorker.hasTask([](const DccTask &task) { return dynamic_cast<const DccTaskNewKyrWriteTxtId *>(&task); });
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
