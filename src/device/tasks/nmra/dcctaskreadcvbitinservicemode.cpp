/*
 * Reads one CV bit by sending resets and then verify packets for each candidate value in turn; the
 * first candidate acknowledged with status 2 is the result. Each pass sends five resets and up to
 * seven verifies per candidate, and retries bounds the passes before CvBitReadException is thrown.
 */
#include "dcctaskreadcvbitinservicemode.h"

#include "nmratext.h"
#include "taskexceptions.h"
#include "tilvaroncomm.h"

namespace {

constexpr int kResetsPerCandidate = 5;
constexpr int kVerifiesPerCandidate = 7;

} // namespace

TaskResult DccTaskReadCvBitInServiceMode::execute(TaskWorker *worker, bool)
{
    // Outside these ranges the packet would ask about another CV or another bit and the answer
    // would be reported for this one.
    if (cv < 0 || cv > 0x3FF || bit < 0 || bit > 7)
        throw WrongParameterException();
    // With no passes left, nothing is sent.
    if (retries <= 0)
        throw CvBitReadException();

    TilvaronComm *comm = worker->tilvaronComm;
    // The top two CV bits go into the instruction byte: cv 300 (0x12C) gives "79 2C".
    const QString cvText = QStringLiteral("%1 %2").arg(nmra::hexText(0x78 | ((cv >> 8) & 3)),
                                                       nmra::hexText(cv & 0xFF));
    const bool candidates[2] = {zeroFirst ? false : true, zeroFirst ? true : false};

    for (;;) {
        for (bool d : candidates) {
            for (int i = 0; i < kResetsPerCandidate; ++i)
                comm->runTextCommand(QStringLiteral("@21 00 00"));
            const QString verify = QStringLiteral("!&20000 @21 %1 %2")
                                       .arg(cvText, nmra::hexText(0xE0 | (int(d) << 3) | bit));
            for (int i = 0; i < kVerifiesPerCandidate; ++i) {
                comm->runTextCommand(verify);
                if (worker->waitForAck().status == 2)
                    return d;
            }
        }
        if (--retries <= 0)
            throw CvBitReadException();
    }
}
