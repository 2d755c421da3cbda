// Firmware files: suffix, CRC and prefixes, read by name as the engine reads them, and checked
// against a reference written from the DFU 1.1 suffix layout (16 bytes at the file's end:
// bcdDevice, idProduct, idVendor, bcdDFU, "UFD", bLength, dwCRC, all little-endian; the CRC-32
// reflected, from 0xFFFFFFFF, not inverted, over all but the last four bytes) and the two
// vendor prefixes. The file is a memory file made once: an input costs no disk I/O, only its
// copy into memory.
#include "dfufile.h"
#include "dfureport.h"
#include "fuzzcheck.h"
#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// Bit by bit, without a table.
uint32_t crc32(const uint8_t *data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0);
    }
    return crc;
}

struct Expected {
    int code = 0;
    std::vector<std::string> messages;
    int prefix = 0;
    int suffix = 0;
    uint32_t prefixType = 0;
    uint32_t lmdfuAddress = 0;
    uint32_t dwCRC = 0;
    uint16_t bcdDFU = 0;
    uint16_t idVendor = 0xFFFF;
    uint16_t idProduct = 0xFFFF;
    uint16_t bcdDevice = 0xFFFF;
};

Expected reference(const uint8_t *d, size_t size)
{
    Expected e;
    const char *missing = nullptr;
    if (size < 16) {
        missing = "File too short for DFU suffix";
    } else {
        const uint8_t *s = d + size - 16;
        if (s[8] != 'U' || s[9] != 'F' || s[10] != 'D') {
            missing = "Invalid DFU suffix signature";
        } else {
            e.dwCRC = le32(s + 12);
            if (e.dwCRC != crc32(d, size - 4)) {
                missing = "DFU suffix CRC does not match";
            } else if (s[11] < 16 || s[11] > size) {
                e.code = 65;
                e.messages.push_back((s[11] < 16 ? "Unsupported DFU suffix length " : "Invalid DFU suffix length ")
                                     + std::to_string(s[11]));
                return e;
            } else {
                e.suffix = s[11];
                e.bcdDFU = le16(s + 6);
                e.idVendor = le16(s + 4);
                e.idProduct = le16(s + 2);
                e.bcdDevice = le16(s);
            }
        }
    }
    if (missing) {
        e.messages.push_back(std::string("Warning: ") + missing);
        e.messages.push_back("A valid DFU suffix will be required in a future release of the download engine");
    }

    if (size >= 8) {
        // TI Stellaris: 01 00, the address in KiB, the length of what lies between the prefix
        // and the suffix. NXP LPC: the low six bits of its first two bytes.
        if (d[0] == 0x01 && d[1] == 0x00 && int64_t(le32(d + 4)) == int64_t(size) - 8 - e.suffix) {
            e.prefix = 8;
            e.prefixType = 1;
            e.lmdfuAddress = uint32_t(le16(d + 2)) * 1024;
        } else if ((d[0] & 0x3F) == 0x1A && (d[1] & 0x3F) == 0x3F) {
            e.prefix = 16;
            e.prefixType = 2;
        }
        // A prefix that does not fit beside the suffix is none.
        if (size_t(e.prefix + e.suffix) > size) {
            e.prefix = 0;
            e.prefixType = 0;
            e.lmdfuAddress = 0;
        }
    }
    return e;
}

std::vector<std::string> messages;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char name[64];
    static int fd = -1;
    if (fd < 0) {
        fuzzQuietEngine();
        dfuLogHook = [](const char *line) { messages.emplace_back(line); };
        fd = memfd_create("fuzz_dfu_file", MFD_CLOEXEC);
        if (fd < 0)
            abort();
        snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    }
    // Set to the input's size in one step: the loader takes the file's length from its end.
    if (ftruncate(fd, off_t(size)) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;

    const Expected e = reference(data, size);
    messages.clear();
    static DfuFile file;
    file = DfuFile{};
    file.name = name;
    int code = 0;
    try {
        dfuLoadFile(&file, requirementOptional, requirementOptional);
    } catch (const DfuFatalError &fatal) {
        code = fatal.code;
    }
    FUZZ_CHECK(code == e.code);
    FUZZ_CHECK(messages == e.messages);
    if (code == 0) {
        FUZZ_CHECK(file.size.total == int(size));
        FUZZ_CHECK(size == 0 || memcmp(file.firmware, data, size) == 0);
        FUZZ_CHECK(file.size.suffix == e.suffix);
        FUZZ_CHECK(file.size.prefix == e.prefix);
        FUZZ_CHECK(file.prefixType == e.prefixType);
        FUZZ_CHECK(file.lmdfuAddress == e.lmdfuAddress);
        FUZZ_CHECK(file.dwCRC == e.dwCRC);
        FUZZ_CHECK(file.bcdDFU == e.bcdDFU);
        FUZZ_CHECK(file.idVendor == e.idVendor);
        FUZZ_CHECK(file.idProduct == e.idProduct);
        FUZZ_CHECK(file.bcdDevice == e.bcdDevice);
    }
    free(file.firmware);
    file.firmware = nullptr;
    return 0;
}
