/*
 * Reads a text ID byte by byte from a coach chosen by consist ID and posts the growing text after
 * each byte, then the trimmed text at the end. With consist ID 0 it hands the read to
 * DccTaskKyrReadTxtId for a DCC address.
 */
#include "dcctasknewkyrreadtxtid.h"

#include "dcctaskkyrreadbyte.h"
#include "dcctaskkyrreadtxtid.h"
#include "kyrpacket.h"
#include "taskworker.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

TaskResult DccTaskNewKyrReadTxtId::execute(TaskWorker *worker, bool)
{
    if (consistId != 0) {
        try {
            QByteArray text;
            for (int index = 0; index < kyr::kTextIdSize; ++index) {
                DccTaskKyrReadByte read(kyr::kTextMemory, index, consistId, DccAddress{}, kyr::kPreambleBits);
                // An exception from any byte read skips the remaining bytes and lands in the catch
                // below.
                text.append(char(std::get<int>(read.execute(worker, false))));
                worker->tilvaronComm->postEvent(DccTxtId(text, consistId));
            }
            // The last event drops the trailing NUL bytes that fill short IDs.
            worker->tilvaronComm->postEvent(DccTxtId(kyr::withoutTrailingNuls(text), consistId));
        } catch (...) {
            // Cancelled by a reset of the consist IDs: the ID may already be another coach's,
            // whose label must not show this read's failure.
            if (cancelled)
                throw;
            worker->tilvaronComm->postEvent(DccTxtId(std::nullopt, consistId));
        }
        return {};
    }

    // A None address stands for the decoder on the programming track, whose address is read in
    // service mode first.
    const DccAddress target = address.kind == DccAddress::None ? kyr::readAddressInServiceMode(worker) : address;
    return DccTaskKyrReadTxtId(target).execute(worker, false);
}
