/*
 * Drives DfuSe downloads. dfuseDownload parses the option string and builds each alternate
 * setting's memory layout. It runs the unprotect or mass erase commands, then downloads either a
 * raw file at a given address or each element of a DfuSe file. Finally it frees the layouts,
 * aborts to idle and optionally leaves. Each element is first erased page by page through
 * ERASE_PAGE special commands, then written chunk by chunk, with a SET_ADDRESS before each chunk.
 * Special commands and chunks poll status the same way: poll, sleep the requested timeout, and
 * give up on a loop limit or on too many zero-timeout polls.
 */
#include "dfuse.h"
#include "dfuprogress.h"
#include "dfureport.h"
#include "dfuselayout.h"

#include "dfuusb.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

uint32_t dfuseOptAddress = 0;
// Set only when the option string starts with an address; it selects a raw download and makes the
// leave set that address first.
int dfuseOptAddressPresent = 0;
uint32_t dfuseOptLength = 0;
// A count: each "force" adds one, and any nonzero value skips the writeable checks.
int dfuseOptForce = 0;
int dfuseOptLeave = 0;
int dfuseOptUnprotect = 0;
int dfuseOptMassErase = 0;
// Set by will-reset: dfuDNBUSY ends a chunk's status loop, and no abort is sent at the end.
int dfuseOptWillReset = 0;
// Page start of the most recent erase, kept across elements, so a page shared by consecutive
// chunks or elements is erased once.
uint32_t lastErasedPage = 1;

namespace {

constexpr uint8_t requestOut = 0x21;
constexpr uint8_t DFU_DNLOAD = 1;
// wValue of a data DNLOAD; the special commands are sent with wValue 0.
constexpr int transactionData = 2;
// Consecutive zero-timeout polls tolerated before a loop is called stuck.
constexpr int maxZeroPolls = 100;
// Status stalls tolerated during one special command's busy phase.
constexpr int maxStalls = 3;
// Replaces a first poll timeout of exactly 100 ms for a mass erase, and extends that command's
// loop limit by the same amount.
constexpr uint32_t massErasePollTimeout = 35000; // milliseconds

uint32_t le32(const unsigned char *p)
{
    // The top byte is widened first so that its shift by 24 is done in uint32_t.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// An unsigned number in C notation, consumed whole.
bool parseNumber(const char *text, size_t length, uint32_t *value)
{
    if (length == 0)
        return false;
    // Copied into a terminated buffer because strtoul needs one and text is a piece of a longer
    // string; at most 63 characters fit.
    char buffer[64];
    if (length >= sizeof buffer)
        return false;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    char *end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x hex and leading-0 octal; end must land exactly on length, so
    // "0x800zz" is rejected.
    const unsigned long number = strtoul(buffer, &end, 0);
    if (end != buffer + length || errno != 0)
        return false;
    *value = uint32_t(number);
    return true;
}

uint32_t pageStart(uint32_t address, uint32_t pageSize)
{
    // Clears the low bits, which gives the page start for a power-of-two pageSize; e.g. 0x08001234
    // with 0x800 gives 0x08001000.
    return address & ~(pageSize - 1);
}

// A device that keeps asking for no wait at all while it does not move on is stuck: without
// this a status loop would spin at full speed until its time limit.
class ZeroPollGuard
{
public:
    explicit ZeroPollGuard(const char *failure) : m_failure(failure) {}
    void count(uint32_t pollTimeout)
    {
        // Any nonzero wait resets the count, so only an unbroken run of maxZeroPolls zero waits is
        // fatal.
        if (pollTimeout != 0)
            m_zeroPolls = 0;
        else if (++m_zeroPolls == maxZeroPolls)
            dfuFatal(dfuExitIoErr, "%s", m_failure);
    }

private:
    const char *m_failure;
    int m_zeroPolls = 0;
};

void sayStatus(const DfuStatus &status)
{
    dfuSayError("DFU state(%u) = %s, status(%u) = %s\n", status.bState, dfuStateLabel(status.bState),
                status.bStatus, dfuStatusText(status.bStatus));
}

// The DNLOAD and its status polling. After the leave request a device that is already gone has
// started its new firmware: that is the download's success, not an I/O failure.
int downloadChunk(DfuInterface *dif, unsigned char *data, int size, int transaction, bool leaving)
{
    // A zero-length download sends null data, as the leave request does.
    const int sent = dfuse_download(dif, size, size ? data : nullptr, transaction);
    if (sent < 0)
        dfuFatal(dfuExitIoErr, "Error during download");
    // Each chunk's byte count goes to the event log only.
    dfuLogEntry("bytes_sent %d", sent);

    DfuStatus status;
    const DfuLoopLimit limit(leaving ? "after the leave request" : "after a download request");
    ZeroPollGuard zeroPolls("Device stuck after download request");
    for (;;) {
        limit.check();
        const int result = dfuGetStatus(dif, &status);
        if (result < 0) {
            if (leaving && (result == LIBUSB_ERROR_NO_DEVICE || result == LIBUSB_ERROR_IO)) {
                dfuWarn("Device left DFU mode before answering the status request (%s)",
                        libusb_error_name(result));
                return sent;
            }
            dfuFatal(dfuExitIoErr, "Error during download get_status");
        }
        // The wait the device asked for is slept before its state is judged, including on the pass
        // that ends the loop.
        dfuSleepMs(status.bwPollTimeout);
        // With will-reset, dfuDNBUSY already counts as an end state, so the loop does not wait for
        // the device to finish.
        if (status.bState == stateDfuDnloadIdle || status.bState == stateDfuError
            || status.bState == stateDfuManifest
            || (dfuseOptWillReset && status.bState == stateDfuDnbusy))
            break;
        // A manifestation-tolerant device is back in dfuIDLE once it has manifested: the leave
        // is through, and it will not move on by itself.
        if (leaving && (status.bState == stateDfuIdle || status.bState == stateDfuManifestWaitReset))
            break;
        zeroPolls.count(status.bwPollTimeout);
    }
    if (status.bState == stateDfuManifest)
        dfuSay("Transitioning to dfuMANIFEST state\n");
    // Only the status decides: even dfuERROR with an OK status returns the bytes sent, while a bad
    // status gives -1, which callers compare with the chunk size.
    if (status.bStatus != statusOk) {
        dfuSay(" failed!\n");
        sayStatus(status);
        return -1;
    }
    return sent;
}

} // namespace

void dfuseParseOptions(const char *options)
{
    const char *p = options;
    // A leading colon means no address, only modifiers; e.g. "0x08000000:leave" sets the address
    // and then leave, while ":mass-erase:force" sets no address.
    if (*p != ':') {
        const char *colon = strchr(p, ':');
        const size_t length = colon ? size_t(colon - p) : strlen(p);
        if (!parseNumber(p, length, &dfuseOptAddress))
            dfuFatal(dfuExitUsage, "Invalid dfuse address: %s", options);
        dfuseOptAddressPresent = 1;
        p += length;
    }
    while (*p) {
        // Empty fields between colons are skipped, so "::leave" is accepted.
        if (*p == ':') {
            ++p;
            continue;
        }
        const char *colon = strchr(p, ':');
        const size_t length = colon ? size_t(colon - p) : strlen(p);
        auto is = [&](const char *word) {
            return strlen(word) == length && strncmp(p, word, length) == 0;
        };
        if (is("force"))
            ++dfuseOptForce;
        else if (is("leave"))
            dfuseOptLeave = 1;
        else if (is("unprotect"))
            dfuseOptUnprotect = 1;
        else if (is("mass-erase"))
            dfuseOptMassErase = 1;
        else if (is("will-reset"))
            dfuseOptWillReset = 1;
        else if (!parseNumber(p, length, &dfuseOptLength))
            dfuFatal(dfuExitUsage, "Invalid dfuse modifier: %s", p);
        p += length;
    }
}

int dfuse_download(DfuInterface *dif, int length, unsigned char *data, int transaction)
{
    const int result = dfuUsb->control_transfer(dif->devHandle, requestOut, DFU_DNLOAD,
                                               uint16_t(transaction), dif->interface, data,
                                               uint16_t(length), dfuTimeout);
    // A failed zero-length leave download on an interface with quirkDfuseLeave goes unwarned;
    // every other failure is warned. The result is returned either way.
    if (result < 0
        && !(length == 0 && transaction == transactionData && (dif->quirks & quirkDfuseLeave)))
        dfuWarn("dfuse_download: libusb_control_transfer returned %d (%s)", result,
                libusb_error_name(result));
    return result;
}

int dfuseSpecialCommand(DfuInterface *dif, uint32_t address, int command)
{
    static const char *const names[] = {"SET_ADDRESS", "ERASE_PAGE", "MASS_ERASE", "READ_UNPROTECT"};
    // names is indexed by command, so the four commands must be numbered 0 to 3 in this order.
    if (command < SET_ADDRESS || command > READ_UNPROTECT)
        dfuFatal(dfuExitSoftware, "Non-supported special command %d", command);
    const char *name = names[command];

    unsigned char buffer[5];
    int length = 5;
    switch (command) {
    case SET_ADDRESS:
        buffer[0] = 0x21;
        break;
    case ERASE_PAGE: {
        // The page is looked up in the layout, so an erase outside an erasable segment fails
        // before anything is sent.
        const DfuseSegment *segment = dfuseFindSegment(dif->memLayout, address);
        if (!segment || !(segment->memType & dfuseErasable))
            dfuFatal(dfuExitUsage, "Page at 0x%08x can not be erased", address);
        // Stored before the command is sent; dfuseDownloadElement compares page starts with it to
        // skip repeat erases.
        lastErasedPage = pageStart(address, segment->pageSize);
        buffer[0] = 0x41;
        break;
    }
    case MASS_ERASE:
        buffer[0] = 0x41;
        // MASS_ERASE and READ_UNPROTECT send only the command byte; the address bytes below are
        // filled but not sent.
        length = 1;
        break;
    default:
        buffer[0] = 0x92;
        length = 1;
        break;
    }
    // The address follows the command byte, little-endian.
    buffer[1] = uint8_t(address);
    buffer[2] = uint8_t(address >> 8);
    buffer[3] = uint8_t(address >> 16);
    buffer[4] = uint8_t(address >> 24);

    if (dfuse_download(dif, length, buffer, 0) < 0)
        dfuFatal(dfuExitIoErr, "Error during special command \"%s\" download", name);

    DfuStatus status;
    int result = 0;
    uint32_t pollTimeout = 0;
    int stalls = 0;
    ZeroPollGuard zeroPolls("Device stuck after special command request");
    bool first = true;
    // A mass erase is given its own long first wait on top.
    const DfuLoopLimit limit("after a special command",
                             dfuNoProgressLimit + (command == MASS_ERASE ? massErasePollTimeout : 0));
    do {
        limit.check();
        result = dfuGetStatus(dif, &status);
        // A stall is taken as busy only after a nonzero poll timeout has been seen, and at most
        // maxStalls times; the last pollTimeout is then slept again.
        if (result == LIBUSB_ERROR_PIPE && pollTimeout != 0 && stalls < maxStalls) {
            // Busy erasing: some devices stall the status request instead of answering it.
            ++stalls;
            status.bState = stateDfuDnbusy;
        } else if (result < 0) {
            dfuFatal(dfuExitIoErr, "Error during special command \"%s\" get_status", name);
        } else {
            pollTimeout = status.bwPollTimeout;
        }

        // The first answer must be dfuDNBUSY; any other state means the command was not taken.
        if (first) {
            first = false;
            if (status.bState != stateDfuDnbusy) {
                sayStatus(status);
                dfuFatal(dfuExitProtocol, "Wrong state after command \"%s\" download", name);
            }
            // E.g. a device reporting 100 ms for a mass erase has this first wait raised to 35000
            // ms; later real answers set pollTimeout again.
            if (command == MASS_ERASE && pollTimeout == 100) {
                pollTimeout = massErasePollTimeout;
                dfuSay("Setting timeout to 35 seconds\n");
            }
        }
        dfuSleepMs(pollTimeout);
        // READ_UNPROTECT returns after the first wait, because the device disconnects to erase and
        // its status is not followed.
        if (command == READ_UNPROTECT)
            return result;

        zeroPolls.count(pollTimeout);
    } while (status.bState == stateDfuDnbusy);

    // Only the final non-busy answer's status counts, since stalls never end the loop.
    if (status.bStatus != statusOk)
        dfuFatal(dfuExitIoErr, "%s not correctly executed", name);
    return result;
}

int dfuseDownloadChunk(DfuInterface *dif, unsigned char *data, int size, int transaction)
{
    return downloadChunk(dif, data, size, transaction, false);
}

int dfuseDownloadElement(DfuInterface *dif, uint32_t address, int size, unsigned char *data,
                         int transferSize)
{
    // An empty element has no last byte: nothing to check, erase or write.
    if (size <= 0)
        return 0;
    // Addresses in 64 bits: an element at the top of the address space must not wrap to 0.
    const uint64_t start = address;
    const uint64_t last = start + uint64_t(size) - 1;
    // Only the last byte is checked here; each chunk's start is checked in the erase pass.
    if (!dfuseOptForce) {
        const DfuseSegment *segment =
            last > 0xFFFFFFFFu ? nullptr : dfuseFindSegment(dif->memLayout, uint32_t(last));
        if (!segment || !(segment->memType & dfuseWriteable))
            dfuFatal(dfuExitUsage, "Last page at 0x%08x is not writeable", uint32_t(last));
    }

    dfuProgressBar("Erase   ", 0, 1);
    // Erase pass, one transfer-size chunk at a time; e.g. size 5000 with transferSize 2048 gives
    // chunks at offsets 0, 2048 and 4096 of 2048, 2048 and 904 bytes.
    for (int64_t p = 0; p < size; p += transferSize) {
        const uint64_t chunkStart = start + uint64_t(p);
        const int chunkSize = int(size - p < transferSize ? size - p : transferSize);
        const uint64_t chunkEnd = chunkStart + uint64_t(chunkSize);
        const DfuseSegment *segment =
            chunkStart > 0xFFFFFFFFu ? nullptr : dfuseFindSegment(dif->memLayout, uint32_t(chunkStart));
        if (!dfuseOptForce) {
            if (!segment || !(segment->memType & dfuseWriteable))
                dfuFatal(dfuExitUsage, "Page at 0x%08x is not writeable", uint32_t(chunkStart));
        } else if (!segment) {
            continue;
        }
        // Segments that cannot be erased are written without page erases, and so is every segment
        // after a mass erase.
        if (!(segment->memType & dfuseErasable) || dfuseOptMassErase)
            continue;

        const uint32_t pageSize = segment->pageSize;
        // Steps of pageSize from the chunk start erase every page that such a step lands in.
        for (uint64_t e = chunkStart; e < chunkEnd; e += pageSize) {
            if (pageStart(uint32_t(e), pageSize) != lastErasedPage)
                dfuseSpecialCommand(dif, uint32_t(e), ERASE_PAGE);
        }
        // The last byte catches a page the steps missed; e.g. start 0x08000400, 0x800 bytes, page
        // 0x800: the step erases 0x08000000, and the last byte 0x08000BFF erases 0x08000800.
        const uint32_t chunkLast = uint32_t(chunkEnd - 1);
        if (pageStart(chunkLast, pageSize) != lastErasedPage)
            dfuseSpecialCommand(dif, chunkLast, ERASE_PAGE);
        dfuProgressBar("Erase   ", uint64_t(p), uint64_t(size));
    }
    dfuProgressBar("Erase   ", uint64_t(size), uint64_t(size));

    dfuProgressBar("Download", 0, 1);
    // The download pass runs from the last chunk down to the first; e.g. size 5000 with
    // transferSize 2048 starts at (4999/2048)*2048 = 4096, then 2048, then 0.
    for (int64_t p = int64_t((unsigned(size) - 1) / unsigned(transferSize)) * transferSize; p >= 0;
         p -= transferSize) {
        const int chunkSize = int(size - p < transferSize ? size - p : transferSize);
        // Progress counts bytes from the element's end, since the chunks go backwards.
        dfuProgressBar("Download", uint64_t(size - p), uint64_t(size));
        // Each chunk's address is set before its data, so the data itself always goes with
        // transactionData.
        dfuseSpecialCommand(dif, uint32_t(start + uint64_t(p)), SET_ADDRESS);
        // A bad status returns -1 and ends here as a short write.
        const int sent = dfuseDownloadChunk(dif, data + p, chunkSize, transactionData);
        if (sent != chunkSize)
            dfuFatal(dfuExitIoErr, "Failed to write whole chunk: %i of %i bytes", sent, chunkSize);
    }
    dfuProgressBar("Download", uint64_t(size), uint64_t(size));
    return 0;
}

void dfuseLeave(DfuInterface *dif)
{
    // With an address option, the device is set to that address before the leave request.
    if (dfuseOptAddressPresent)
        dfuseSpecialCommand(dif, dfuseOptAddress, SET_ADDRESS);
    dfuSay("Submitting leave request...\n");
    // With quirkDfuseLeave, neither the download's result nor the status read is checked.
    if (dif->quirks & quirkDfuseLeave) {
        dfuse_download(dif, 0, nullptr, transactionData);
        DfuStatus status;
        dfuGetStatus(dif, &status);
    } else {
        downloadChunk(dif, nullptr, 0, transactionData, true);
    }
}

void dfuseTakeBytes(void *destination, const unsigned char **position, int *left, int count)
{
    // Every read from the file is bounds-checked; a null destination only advances, as for element
    // data.
    if (count < 0 || count > *left)
        dfuFatal(dfuExitNoInput, "Corrupt DfuSe file: Cannot read %d bytes from %d bytes", count,
                 *left);
    if (destination)
        memcpy(destination, *position, size_t(count));
    *position += count;
    *left -= count;
}

bool dfuseMultipleAlt(DfuInterface *dif)
{
    // True only when every later record shares the device, configuration and interface, so the
    // records differ at most in alternate setting.
    for (const DfuInterface *other = dif->next; other; other = other->next) {
        if (other->dev != dif->dev || other->configuration != dif->configuration
            || other->interface != dif->interface)
            return false;
    }
    return true;
}

int dfuseDownloadDfuseFile(DfuInterface *dif, int transferSize, DfuFile *file)
{
    // The DfuSe body lies between the prefix and suffix sizes recorded for the file.
    const unsigned char *position = file->firmware + file->size.prefix;
    int left = file->size.total - file->size.suffix - file->size.prefix;

    // Checked up front; each later read is checked again through dfuseTakeBytes.
    if (left < dfuseSmallestFile)
        dfuFatal(dfuExitDataErr, "File too small for a DfuSe file");

    unsigned char prefix[dfuseFilePrefixSize];
    dfuseTakeBytes(prefix, &position, &left, dfuseFilePrefixSize);
    if (memcmp(prefix, "DfuSe", 5) != 0)
        dfuFatal(dfuExitDataErr, "No valid DfuSe signature");
    if (prefix[5] != 1)
        dfuFatal(dfuExitDataErr, "DFU format revision %i not supported", prefix[5]);
    // Byte 10 of the prefix is the image count; with 0 images, only the closing messages follow.
    const int targets = prefix[10];
    dfuSay("File contains %i DFU images\n", targets);

    for (int image = 1; image <= targets; ++image) {
        dfuSay("Parsing DFU image %i\n", image);
        unsigned char target[dfuseTargetPrefixSize];
        dfuseTakeBytes(target, &position, &left, dfuseTargetPrefixSize);
        if (memcmp(target, "Target", 6) != 0)
            dfuFatal(dfuExitDataErr, "No valid target signature");
        // The name field need not be terminated inside the file.
        if (target[7])
            dfuSay("Target name: %.255s\n", reinterpret_cast<const char *>(target + 11));
        else
            dfuSay("No target name\n");
        const int altSetting = target[6];
        // Target size and element count are little-endian, right after the 255-byte name at offset
        // 11; targetSize is only reported.
        const uint32_t targetSize = le32(target + 266);
        const uint32_t elements = le32(target + 270);
        dfuSay("Image for alternate setting %i, ", altSetting);
        dfuSay("(%u elements, ", elements);
        dfuSay("total size = %u)\n", targetSize);

        // The image's alternate setting is searched from dif onwards; with no match, its elements
        // are still read past but not written.
        DfuInterface *adif = dif;
        while (adif && adif->altsetting != altSetting)
            adif = adif->next;
        if (adif) {
            // The first record's handle is used for this alternate setting.
            adif->devHandle = dif->devHandle;
            dfuSay("Setting Alternate Interface #%d ...\n", adif->altsetting);
            const int result =
                dfuUsb->set_interface_alt_setting(adif->devHandle, adif->interface, adif->altsetting);
            if (result < 0)
                dfuFatal(dfuExitIoErr, "Cannot set alternate interface: %s", libusb_error_name(result));
        } else {
            dfuWarn("No alternate setting %d (skipping elements)", altSetting);
        }

        for (uint32_t element = 1; element <= elements; ++element) {
            dfuSay("Parsing element %u, ", element);
            unsigned char header[dfuseElementHeaderSize];
            dfuseTakeBytes(header, &position, &left, dfuseElementHeaderSize);
            const uint32_t address = le32(header);
            const uint32_t size = le32(header + 4);
            dfuSay("address = 0x%08x, ", address);
            dfuSay("size = %u\n", size);
            // Checked before writing, so an element that runs past the end of the file is refused.
            if (size > uint32_t(left))
                dfuFatal(dfuExitDataErr, "File too small for element size");
            if (adif) {
                // Written straight from the file buffer; position is advanced only afterwards.
                const int result = dfuseDownloadElement(adif, address, int(size),
                                                        const_cast<unsigned char *>(position),
                                                        transferSize);
                if (result != 0)
                    return result;
            }
            dfuseTakeBytes(nullptr, &position, &left, int(size));
        }
    }
    // Bytes after the last element are warned about but are not an error.
    if (left > 0)
        dfuWarn("%d bytes leftover", left);
    dfuSay("Done parsing DfuSe file\n");
    return 0;
}

int dfuseDownload(DfuInterface *dif, int transferSize, DfuFile *file, const char *options)
{
    // dfuseParseOptions only sets the option globals, so values from an earlier call stay.
    dfuseParseOptions(options);

    for (DfuInterface *record = dif; record; record = record->next) {
        // Every alternate setting's name is parsed as a layout; one that fails ends the download.
        record->memLayout = dfuseParseMemoryLayout(record->altName);
        if (!record->memLayout)
            dfuFatal(dfuExitUsage, "Failed to parse memory layout for alternate interface %i",
                     record->altsetting);
        if (record->quirks & quirkDfuseLayout)
            dfuseFixGd32vf103Layout(record, &record->memLayout);
    }

    // Read unprotect needs force and returns at once: no file, abort or leave follows.
    if (dfuseOptUnprotect) {
        if (!dfuseOptForce)
            dfuFatal(dfuExitUsage, "The read unprotect command will erase the flash memory"
                                   "and can only be used with force\n");
        const int result = dfuseSpecialCommand(dif, 0, READ_UNPROTECT);
        dfuSay("Device disconnects, erases flash and resets now\n");
        return result;
    }
    // Mass erase also needs force; the download then goes on, and dfuseDownloadElement skips page
    // erases.
    if (dfuseOptMassErase) {
        if (!dfuseOptForce)
            dfuFatal(dfuExitUsage, "The mass erase command can only be used with force");
        dfuSay("Performing mass erase, this can take a moment\n");
        dfuseSpecialCommand(dif, 0, MASS_ERASE);
    }

    int result = 0;
    // With no file name only the commands above and the final abort and leave run.
    if (!file->name) {
        dfuSay("DfuSe command mode\n");
    } else if (dfuseOptAddressPresent) {
        // A raw download needs an address and a file that is not DfuSe.
        if (file->bcdDFU == bcdDfuSe)
            dfuFatal(dfuExitUsage, "This is a DfuSe file, not meant for raw download");
        const int size = file->size.total - file->size.suffix - file->size.prefix;
        dfuSay("Downloading element to address = 0x%08x, size = %i\n", dfuseOptAddress, size);
        result = dfuseDownloadElement(dif, dfuseOptAddress, size, file->firmware + file->size.prefix,
                                      transferSize);
        if (result == 0)
            dfuSay("File downloaded successfully\n");
    } else {
        if (file->bcdDFU != bcdDfuSe) {
            dfuWarn("Only DfuSe file version 1.1a is supported");
            dfuFatal(dfuExitUsage, "(for raw binary download, use the --dfuse-address option)");
        }
        result = dfuseDownloadDfuseFile(dif, transferSize, file);
    }

    // Layouts are freed and nulled before the abort and leave; of the special commands, only
    // ERASE_PAGE reads a layout.
    for (DfuInterface *record = dif; record; record = record->next) {
        dfuseFreeLayout(record->memLayout);
        record->memLayout = nullptr;
    }

    // With will-reset no abort is sent, so the device stays in whatever state the last command
    // left it.
    if (!dfuseOptWillReset)
        dfuAbortToIdle(dif);
    // The leave comes last, after the abort has brought the device to dfuIDLE, unless will-reset
    // skipped the abort.
    if (dfuseOptLeave)
        dfuseLeave(dif);
    return result;
}
