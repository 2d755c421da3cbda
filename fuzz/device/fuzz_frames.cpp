// Received bytes: frame splitting and the decoding of every reply, the version reply included.
#include "fuzzcomm.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzComm &comm = FuzzComm::instance();
    // An exact-size copy: a read past the received bytes is caught by the address sanitizer.
    comm.receive(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // Replies hand permits to the worker; nothing takes them here.
    comm.taskWorker.responseSemaphore.tryAcquire(comm.taskWorker.responseSemaphore.available());
    return 0;
}
