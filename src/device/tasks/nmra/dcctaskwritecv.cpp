#include "dcctaskwritecv.h"

#include "nmratext.h"
#include "taskexceptions.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

int DccTaskWriteCv::step(TaskWorker *worker, bool postEvents)
{
    // Out of range, the hexadecimal texts would turn into a different packet (300 reads as the
    // bytes 12 0C), so such a write is refused before anything is sent.
    if (cvAddr < 0 || cvAddr > 0x3FF || cvVal < 0 || cvVal > 0xFF)
        throw WrongParameterException();

    if (retries < 0)
        return Failed;
    if (acked) {
        if (postEvents)
            worker->tilvaronComm->postEvent(TilvaronCv(cvAddr, cvVal, 0));
        return Succeeded;
    }

    const QString packet = QStringLiteral("7%1 %2 %3")
                               .arg(nmra::hexText(0xC | ((cvAddr >> 8) & 3)),
                                    nmra::hexText(cvAddr & 0xFF), nmra::hexText(cvVal));
    worker->tilvaronComm->runTextCommand(QStringLiteral("@12 ") + packet);
    worker->tilvaronComm->runTextCommand(QStringLiteral("!&10000 @12 ") + packet);
    return WaitForResponse;
}
