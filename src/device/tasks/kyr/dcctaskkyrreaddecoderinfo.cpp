/*
 * Reads the coach's firmware-version CV with one byte read. It then posts a manufacturing-info
 * event that fills only the firmware version and consist ID, leaving every other field empty. A
 * failed read throws before any event is posted.
 */
#include "dcctaskkyrreaddecoderinfo.h"

#include "dcctaskkyrreadbyte.h"
#include "kyrpacket.h"
#include "taskworker.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

TaskResult DccTaskKyrReadDecoderInfo::execute(TaskWorker *worker, bool)
{
    DccTaskKyrReadByte read(kyr::kCvMemory, kyr::kFirmwareVersionIndex, consistId, DccAddress{},
                            kyr::kPreambleBits);
    const int fwVersion = std::get<int>(read.execute(worker, false));
    worker->tilvaronComm->postEvent(DccDecoderManufacturingInfo(std::nullopt, std::nullopt, std::nullopt,
                                                                std::nullopt, fwVersion, std::nullopt,
                                                                consistId));
    return {};
}
