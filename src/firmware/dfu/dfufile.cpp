/*
 * Loads a firmware image into memory and parses its DFU metadata. dfuLoadFile reads the whole file
 * into a block from dfuMalloc. readSuffix then checks the trailing suffix against a CRC from
 * dfuCrc32 and takes the IDs from it, and readPrefix detects one of two vendor prefixes. Each
 * result is compared with the caller's absent, present or optional requirement, and a mismatch
 * ends the load with a fatal error. The suffix is read first because readPrefix relies on its
 * length.
 */
#include "dfufile.h"
#include "dfureport.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};

// Largest single fread; longer files are read in several chunks.
constexpr long maxRead = 0x7FFFF000;

uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

// p[3] is widened before the shift so the top byte cannot land in int's sign bit. Example: bytes
// 78 56 34 12 give 0x12345678.
uint32_t le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// Null when the suffix is valid, else why not.
const char *readSuffix(DfuFile *file)
{
    // Signature and CRC failures return a reason for the caller to weigh. A bad length byte, found
    // once the CRC has passed, is fatal instead.
    if (file->size.total < dfuSuffixSize)
        return "File too short for DFU suffix";

    const uint8_t *suffix = file->firmware + file->size.total - dfuSuffixSize;
    // The CRC covers every byte of the file except the last four, which hold the stored CRC at
    // suffix offset 12.
    const uint32_t crc = dfuCrc32(0xFFFFFFFFu, file->firmware, size_t(file->size.total) - 4);
    if (suffix[8] != 'U' || suffix[9] != 'F' || suffix[10] != 'D')
        return "Invalid DFU suffix signature";
    file->dwCRC = le32(suffix + 12);
    if (file->dwCRC != crc)
        return "DFU suffix CRC does not match";

    file->bcdDFU = le16(suffix + 6);
    // Byte 11 is the suffix length. It may exceed 16 but never the file size.
    const int length = suffix[11];
    if (length < dfuSuffixSize)
        dfuFatal(dfuExitDataErr, "Unsupported DFU suffix length %d", length);
    if (length > file->size.total)
        dfuFatal(dfuExitDataErr, "Invalid DFU suffix length %d", length);
    file->size.suffix = length;
    // Fields from the start of the suffix, each little-endian: bcdDevice at 0, product at 2,
    // vendor at 4 and bcdDFU at 6.
    file->idVendor = le16(suffix + 4);
    file->idProduct = le16(suffix + 2);
    file->bcdDevice = le16(suffix + 0);
    return nullptr;
}

// True when a prefix was recognised and fits the file.
bool readPrefix(DfuFile *file)
{
    // Example: a 1000-byte file with a 16-byte suffix takes the 8-byte prefix only when bytes 4-7
    // read 976. Its address is the 16-bit value at bytes 2-3 times 1024, so 0x0010 gives 0x4000.
    // The comparison is done in 64 bits so neither side can wrap.
    const int total = file->size.total;
    if (total < 8)
        return false;
    const uint8_t *data = file->firmware;
    if (data[0] == 0x01 && data[1] == 0x00
        && int64_t(le32(data + 4)) == int64_t(total) - 8 - file->size.suffix) {
        file->size.prefix = 8;
        file->prefixType = prefixTiStellaris;
        file->lmdfuAddress = uint32_t(le16(data + 2)) * 1024;
    } else if ((data[0] & 0x3F) == 0x1A && (data[1] & 0x3F) == 0x3F) {
        file->size.prefix = 16;
        file->prefixType = prefixNxpLpc;
    } else {
        return false;
    }
    if (file->size.prefix + file->size.suffix > total) {
        // A prefix that does not fit is no prefix: skipping it would run past the file.
        file->size.prefix = 0;
        file->prefixType = prefixNone;
        file->lmdfuAddress = 0;
        return false;
    }
    return true;
}

} // namespace

uint32_t dfuCrc32(uint32_t crc, const uint8_t *data, size_t length)
{
    static uint32_t table[256];
    static bool tableReady = false;
    // The 256-entry table is built on the first call and reused by every later call.
    if (!tableReady) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        tableReady = true;
    }
    // Passing the returned value back in continues the CRC over more data. A zero length returns
    // crc unchanged.
    for (size_t i = 0; i < length; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

DfuAllocator dfuAllocator = malloc;

void *dfuMalloc(size_t size)
{
    // malloc(0) may give null, which would read as running out of memory.
    void *block = dfuAllocator(size ? size : 1);
    if (!block)
        dfuFatal(dfuExitSoftware, "Cannot allocate memory of size %zu bytes", size);
    return block;
}

void dfuLoadFile(DfuFile *file, int suffixRequirement, int prefixRequirement)
{
    // The 0xFFFF IDs act as wildcards in the engine's ID checks and remain when no valid suffix is
    // read.
    file->size.prefix = 0;
    file->size.suffix = 0;
    file->bcdDFU = 0;
    file->idVendor = 0xFFFF;
    file->idProduct = 0xFFFF;
    file->bcdDevice = 0xFFFF;
    file->lmdfuAddress = 0;
    // Any earlier image is freed, so loading into the same record again does not leak.
    free(file->firmware);
    file->firmware = nullptr;

    // Closed on every way out, a fatal error's included.
    const std::unique_ptr<FILE, FileCloser> opened(fopen(file->name, "rb"));
    FILE *f = opened.get();
    if (!f)
        dfuFatalErrno(dfuExitNoInput, "Could not open file %s for reading", file->name);

    if (fseek(f, 0, SEEK_END) != 0)
        dfuFatalErrno(dfuExitSoftware, "File size is too big");
    const long length = ftell(f);
    // The record counts in int: a longer file would wrap.
    if (length < 0 || length > INT_MAX)
        dfuFatalErrno(dfuExitSoftware, "File size is too big");
    if (fseek(f, 0, SEEK_SET) != 0)
        dfuFatalErrno(dfuExitIoErr, "Could not seek to beginning");

    file->firmware = static_cast<uint8_t *>(dfuMalloc(size_t(length)));
    long done = 0;
    while (done < length) {
        const long want = length - done < maxRead ? length - done : maxRead;
        const size_t got = fread(file->firmware + done, 1, size_t(want), f);
        // A zero-byte read, at end of file or on error, stops the loop; the shortfall check below
        // then reports it.
        if (got == 0)
            break;
        done += long(got);
    }
    if (done < length)
        dfuFatalErrno(dfuExitIoErr, "Could only read %lld of %lld bytes from %s",
                      static_cast<long long>(done), static_cast<long long>(length), file->name);
    // Set before readSuffix, which depends on it.
    file->size.total = int(length);

    const char *reason = readSuffix(file);
    const bool hasSuffix = reason == nullptr;
    // Under requirementAbsent a missing suffix is the wanted case and passes silently.
    if (!hasSuffix) {
        if (suffixRequirement == requirementPresent) {
            dfuWarn("%s", reason);
            dfuFatal(dfuExitDataErr, "Valid DFU suffix needed");
        }
        if (suffixRequirement == requirementOptional) {
            dfuWarn("Warning: %s", reason);
            dfuWarn("A valid DFU suffix will be required in a future release of the download engine");
        }
    } else if (suffixRequirement == requirementAbsent) {
        dfuFatal(dfuExitDataErr, "Please remove existing DFU suffix before adding a new one.\n");
    }

    const bool hasPrefix = readPrefix(file);
    if (!hasPrefix && prefixRequirement == requirementPresent)
        dfuFatal(dfuExitDataErr, "Valid DFU prefix needed");
    if (hasPrefix && prefixRequirement == requirementAbsent)
        dfuFatal(dfuExitDataErr, "A prefix already exists, please delete it first");
}
