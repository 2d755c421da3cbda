// Command texts and hexadecimal packet texts.
#include "fuzzcomm.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzComm &comm = FuzzComm::instance();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    TilvaronComm::hexTextToBytes(text);
    comm.runTextCommand(text);
    return 0;
}
