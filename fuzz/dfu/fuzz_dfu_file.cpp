// Firmware files: suffix, CRC and prefixes, read by name as the engine reads them. The file is a
// memory file made once: an input costs no disk I/O, only its copy into memory.
#include "dfufile.h"
#include "dfureport.h"
#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char name[64];
    static int fd = -1;
    if (fd < 0) {
        fuzzQuietEngine();
        fd = memfd_create("fuzz_dfu_file", MFD_CLOEXEC);
        if (fd < 0)
            abort();
        snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    }
    // Set to the input's size in one step: the loader takes the file's length from its end.
    if (ftruncate(fd, off_t(size)) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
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
