// The requests that the consist-ID assignment makes for a coach that has just taken its ID.
#include "tilvaroncomm.h"

#include "tasks/kyr/dcctaskkyrreaddecoderinfo.h"
#include "tasks/kyr/dcctasknewkyrreadtxtid.h"

void TilvaronComm::readDecoderInfo(int consistId)
{
    taskWorker.enqueue(withKind(TaskKind::ScanRead, new DccTaskKyrReadDecoderInfo(consistId, 1)));
}

void TilvaronComm::readTxtId(int consistId)
{
    taskWorker.enqueue(withKind(TaskKind::ScanRead, new DccTaskNewKyrReadTxtId(consistId, DccAddress{0, DccAddress::None}, 0)));
}
