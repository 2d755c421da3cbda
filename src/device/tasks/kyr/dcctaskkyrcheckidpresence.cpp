/*
 * Sends one verify-bit probe per consist ID from 1 to count and posts a presence event for each.
 * The acknowledgement data is carried as the end mark only when the status is 2.
 */
#include "dcctaskkyrcheckidpresence.h"

#include "kyrpacket.h"
#include "taskworker.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <optional>

TaskResult DccTaskKyrCheckIdPresence::execute(TaskWorker *worker, bool)
{
    // With count 0 or less the range check is skipped and the loop runs no probes, so nothing is
    // posted.
    if (count > 0)
        kyr::checkConsistId(count);

    for (int consistId = 1; consistId <= count; ++consistId) {
        // The probe asks whether bit 7 of CV47 is 0; only an answer with module data counts.
        worker->tilvaronComm->runTextCommand(
            QStringLiteral("!&12000 00 1A %1 2E 07").arg(kyr::VerifyBit | consistId, 2, 16, QLatin1Char('0')));
        const AckRecord answer = worker->waitForAck();
        const std::optional<int> endMark = answer.status == 2 ? std::optional<int>(answer.data) : std::nullopt;
        worker->tilvaronComm->postEvent(KyrConsistIdPresent(consistId, endMark, false));
    }
    return {};
}
