/*
 * Reads a text ID as a step and response machine. step sends one bit question for the current byte
 * and bit, then returns WaitForResponse. onResponse moves bitIndex, sets bits of currentByte or
 * switches to the zero check. Once bitIndex reaches 8, the next step stores the byte, or restarts
 * it after a failed zero check. After the last byte it posts the trimmed ID.
 */
#include "dcctaskkyrreadtxtid.h"

#include "kyrpacket.h"
#include "taskworker.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

int DccTaskKyrReadTxtId::step(TaskWorker *worker, bool)
{
    if (bitIndex >= 8 && !zeroCheck) {
        txtId.append(char(currentByte));
        currentByte = 0;
        ++byteIndex;
        if (byteIndex >= kyr::kTextIdSize) {
            txtId = kyr::withoutTrailingNuls(txtId);
            worker->tilvaronComm->postEvent(DccTxtId(txtId, 0));
            return Succeeded;
        }
        bitIndex = 0;
    } else if (bitIndex >= 8) {
        // Neither question about bit 0 was answered: read the byte again.
        if (retries <= 0) {
            worker->tilvaronComm->postEvent(DccTxtId(std::nullopt, 0));
            return Failed;
        }
        --retries;
        zeroCheck = false;
        bitIndex = 0;
        currentByte = 0;
    }

    const int arg = kyr::kTextMemoryBit | bitIndex | (zeroCheck ? 0 : kyr::kAskOne);
    worker->tilvaronComm->runTextCommand(QStringLiteral("!&10000 %1 1A A0 %2 %3")
                                             .arg(address.toHexText(),
                                                  QString::number(byteIndex, 16).toUpper(),
                                                  QString::number(arg, 16).toUpper()));
    return WaitForResponse;
}

void DccTaskKyrReadTxtId::onResponse(bool ack)
{
    if (ack && zeroCheck) {
        bitIndex = 1;
        zeroCheck = false;
    } else if (ack) {
        currentByte |= quint8(1 << bitIndex);
        ++bitIndex;
    } else if (zeroCheck) {
        // Marks the byte as failed: zeroCheck stays true, so the next step retries the byte or
        // gives up.
        bitIndex = 8;
    } else if (bitIndex == 0) {
        // An unanswered "is bit 0 one?" is asked again as "is it zero?".
        zeroCheck = true;
    } else {
        ++bitIndex;
    }
}
