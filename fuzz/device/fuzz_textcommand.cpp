// Command texts and hexadecimal packet texts.
#include "fuzzcomm.h"
#include "taskexceptions.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzComm &comm = FuzzComm::instance();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    TilvaronComm::hexTextToBytes(text);
    try {
        comm.runTextCommand(text);
    } catch (const WrongParameterException &) {
        // A packet too long for its frame is refused; the task running the text reports it.
    }
    return 0;
}
