/*
 * Sends the text ID one byte per step: each step either moves on after an acknowledgement, gives
 * up with an error event once retries fall below zero, or resends the current byte, then waits for
 * the reply.
 */
#include "dcctaskkyrwritetxtid.h"

#include "kyrpacket.h"
#include "taskworker.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

int DccTaskKyrWriteTxtId::step(TaskWorker *worker, bool)
{
    if (acked) {
        // The pre-increment moves past the byte just acknowledged, so the task succeeds once byte
        // 11 is acknowledged and byteIndex reaches 12.
        if (++byteIndex >= kyr::kTextIdSize)
            return Succeeded;
    } else if (retries < 0) {
        worker->tilvaronComm->postEvent(DccTxtId(QStringLiteral(u"Chyba z\u00e1pisu!").toLatin1(), 0));
        return Failed;
    }

    // Positions past the end of txtId send 0; with a 5-byte text, indexes 5 to 11 send 0.
    const quint8 byte = byteIndex < txtId.size() ? quint8(txtId.at(byteIndex)) : 0;
    // Index and byte go as upper-case hexadecimal: index 10 and byte 0x41 become A and 41.
    worker->tilvaronComm->runTextCommand(QStringLiteral("!&50000 %1 1A E0 %2 %3")
                                             .arg(address.toHexText(),
                                                  QString::number(byteIndex, 16).toUpper(),
                                                  QString::number(byte, 16).toUpper()));
    return WaitForResponse;
}
