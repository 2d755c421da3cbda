/*
 * Writes a text ID into a coach by consist ID, one verified byte at a time, and then posts either
 * the written text or an event without text. With consist ID 0 it writes to a DCC address and then
 * reads the ID back.
 */
#include "dcctasknewkyrwritetxtid.h"

#include "dcctaskkyrreadtxtid.h"
#include "dcctaskkyrwritebyte.h"
#include "dcctaskkyrwritetxtid.h"
#include "kyrpacket.h"
#include "taskworker.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

TaskResult DccTaskNewKyrWriteTxtId::execute(TaskWorker *worker, bool)
{
    if (consistId != 0) {
        try {
            // Truncating and then padding always gives 12 bytes: a 15-byte text loses its last
            // three bytes, and a 5-byte text gains seven NUL bytes.
            txtId.truncate(kyr::kTextIdSize);
            txtId.append(QByteArray(kyr::kTextIdSize - txtId.size(), '\0'));
            for (int index = 0; index < kyr::kTextIdSize; ++index) {
                DccTaskKyrWriteByte write(kyr::kTextMemory, quint8(txtId.at(index)), index, consistId,
                                          DccAddress{}, kyr::kPreambleBits);
                // Any exception from a byte write skips the remaining bytes, so the event in the
                // catch reports the failure.
                write.execute(worker, false);
            }
            worker->tilvaronComm->postEvent(DccTxtId(txtId, consistId));
        } catch (...) {
            worker->tilvaronComm->postEvent(DccTxtId(std::nullopt, consistId));
        }
        return {};
    }

    // A None address is resolved in service mode, as in the read task.
    const DccAddress target = address.kind == DccAddress::None ? kyr::readAddressInServiceMode(worker) : address;
    DccTaskKyrWriteTxtId(target, txtId).execute(worker, true);
    // Shows what the decoder holds now, whether the write went through or not.
    DccTaskKyrReadTxtId(target).execute(worker, false);
    return {};
}
