/*
 * Combines CV17 and CV18, read in that order, into a long address.
 */
#include "dcctaskreadlongaddress.h"

#include "dcctaskreadcvinservicemode.h"

namespace {

constexpr int kCv17 = 16;
constexpr int kCv18 = 17;

} // namespace

TaskResult DccTaskReadLongAddress::execute(TaskWorker *worker, bool)
{
    const int cv17 = std::get<int>(DccTaskReadCvInServiceMode(kCv17).execute(worker, false));
    const int cv18 = std::get<int>(DccTaskReadCvInServiceMode(kCv18).execute(worker, false));
    // Only the low six bits of CV17 count: CV17 = 0xC4 and CV18 = 0xD2 give 0x4D2 = 1234.
    return DccAddress{((cv17 & 0x3F) << 8) | cv18, DccAddress::PrimaryLong};
}
