// Firmware files: suffix, CRC and prefixes, read through a real file.
#include "dfufile.h"
#include "dfureport.h"
#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char name[] = "/tmp/fuzz_dfu_file_XXXXXX";
    static int fd = -1;
    if (fd < 0) {
        fuzzQuietEngine();
        fd = mkstemp(name);
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    static DfuFile file;
    file = DfuFile{};
    file.name = name;
    try {
        dfuLoadFile(&file, requirementOptional, requirementOptional);
        // What the raw download would send must lie inside the buffer.
        const int payload = file.size.total - file.size.prefix - file.size.suffix;
        if (payload < 0 || file.size.prefix < 0)
            abort();
    } catch (const DfuFatalError &) {
    }
    free(file.firmware);
    file.firmware = nullptr;
    return 0;
}
