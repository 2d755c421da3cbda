/*
 * Reads CV29 first; if its extended-addressing bit is set, the long address comes from CV17/CV18,
 * otherwise CV1 is read as the short address.
 */
#include "dcctaskreaddecoderaddress.h"

#include "dcctaskreadcvinservicemode.h"
#include "dcctaskreadlongaddress.h"

namespace {

// These are indexes, the CV number minus one.
constexpr int kCv1 = 0;
constexpr int kCv29 = 28;
constexpr int kExtendedAddressing = 0x20; // CV29 bit 5

} // namespace

TaskResult DccTaskReadDecoderAddress::execute(TaskWorker *worker, bool)
{
    const int cv29 = std::get<int>(DccTaskReadCvInServiceMode(kCv29).execute(worker, false));
    if (cv29 & kExtendedAddressing)
        return std::get<DccAddress>(DccTaskReadLongAddress().execute(worker, false));

    const int cv1 = std::get<int>(DccTaskReadCvInServiceMode(kCv1).execute(worker, false));
    return DccAddress{cv1, DccAddress::PrimaryShort};
}
