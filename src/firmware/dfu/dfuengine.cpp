/*
 * Runs one firmware download from start to finish. dfuDownloadFile resets the shared match and
 * DfuSe option globals and calls download. download loads the file, probes for one DFU interface,
 * switches a run-time device into DFU mode, brings it to dfuIDLE and hands it to dfuseDownload.
 * Device state lives in the global dfuRoot list and its open handles, and leaveRunTimeMode may
 * free that list and trigger a new probe partway through. A fatal error ends download early and
 * its code becomes the result, but releaseDownload and the reset still run, so each call starts
 * from the same globals.
 */
#include "dfu.h"
#include "dfufile.h"
#include "dfuprobe.h"
#include "dfuprogress.h"
#include "dfureport.h"
#include "dfuse.h"
#include "dfuselayout.h"

#include "dfuusb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int detachTimeout = 1000;          // milliseconds, asked of the device
constexpr unsigned reenumerationWait = 5000; // milliseconds after a detach
// Wider than any 16-bit USB ID. Once it is set as the match values, no run-time interface passes
// the probe's vendor/product filter.
constexpr int noDevice = 0x10000;            // an ID no device has
constexpr char rawDownloadOptions[] = "0x08000000:leave";
constexpr char moreThanOne[] = "More than one DFU capable USB device found! Try `--list' and "
                               "specify the serial number or disconnect all but one device";

// Length of the dfuRoot list, used after a re-probe to insist on exactly one interface.
int countInterfaces()
{
    int count = 0;
    for (const DfuInterface *dif = dfuRoot; dif; dif = dif->next)
        ++count;
    return count;
}

void sayStatus(const DfuStatus &status)
{
    dfuSay("DFU state(%u) = %s, status(%u) = %s\n", status.bState, dfuStateLabel(status.bState),
           status.bStatus, dfuStatusText(status.bStatus));
}

// A file ID of 0xFFFF matches any device ID; dfuLoadFile leaves that value when no valid suffix
// supplies an ID.
bool idMatches(uint16_t fileId, uint16_t deviceId)
{
    return fileId == 0xFFFF || fileId == deviceId;
}

// Requires a non-empty dfuRoot and opens its first record. On failure the handle is nulled so
// releaseDownload does not close it, and the download ends with an I/O error, with the libusb
// error name appended when withReason is set.
void openHead(const char *failure, bool withReason)
{
    DfuInterface *dif = dfuRoot;
    const int result = dfuUsb->open(dif->dev, &dif->devHandle);
    if (result != 0 || !dif->devHandle) {
        dif->devHandle = nullptr;
        if (withReason)
            dfuFatal(dfuExitIoErr, "%s: %s", failure, libusb_error_name(result));
        dfuFatal(dfuExitIoErr, "%s", failure);
    }
}

// A run-time interface: ask it to detach and find it again in DFU mode. Leaves dfuRoot at the
// interface to use, its device open.
void leaveRunTimeMode()
{
    DfuInterface *dif = dfuRoot;
    dfuSay("Claiming USB DFU (Run-Time) Interface...\n");
    int result = dfuUsb->claim_interface(dif->devHandle, dif->interface);
    if (result < 0)
        dfuFatal(dfuExitIoErr, "Cannot claim interface %d: %s", dif->interface,
                 libusb_error_name(result));

    dfuSay("Setting Alternate Interface zero...\n");
    result = dfuUsb->set_interface_alt_setting(dif->devHandle, dif->interface, 0);
    if (result < 0)
        dfuFatal(dfuExitIoErr, "Cannot set alternate interface zero: %s", libusb_error_name(result));

    dfuSay("Determining device status...\n");
    DfuStatus status;
    result = dfuGetStatus(dif, &status);
    // A stall on GET_STATUS is taken to mean the device lacks the request; it is treated as
    // appIDLE so the detach below still runs.
    if (result == LIBUSB_ERROR_PIPE) {
        dfuSay("Device does not implement get_status, assuming appIDLE\n");
        status.bStatus = statusOk;
        status.bwPollTimeout = 0;
        status.bState = stateAppIdle;
        status.iString = 0;
    } else if (result < 0) {
        dfuFatal(dfuExitIoErr, "error get_status: %s", libusb_error_name(result));
    } else {
        sayStatus(status);
        // Waits the poll time the device asked for before sending it anything else.
        dfuSleepMs(status.bwPollTimeout);
    }

    switch (status.bState) {
    case stateAppIdle:
    case stateAppDetach:
        dfuSay("Device really in Run-Time Mode, send DFU detach request...\n");
        if (dfuDetach(dif->devHandle, dif->interface, detachTimeout) < 0)
            dfuWarn("error detaching");
        // Without the will-detach attribute the host resets the device itself. NOT_FOUND is
        // accepted because the device may already have dropped off the bus.
        if (dif->funcDfu.bmAttributes & bitWillDetach) {
            dfuSay("Device will detach and reattach...\n");
        } else {
            dfuSay("Resetting USB...\n");
            result = dfuUsb->reset_device(dif->devHandle);
            if (result < 0 && result != LIBUSB_ERROR_NOT_FOUND)
                dfuFatal(dfuExitIoErr, "error resetting after detach: %s", libusb_error_name(result));
        }
        // Every record is freed and dfuRoot becomes null, which tells download to probe again
        // after the wait.
        dfuUsb->release_interface(dif->devHandle, dif->interface);
        dfuUsb->close(dif->devHandle);
        dif->devHandle = nullptr;
        dfuFreeDevices();
        dfuSleepMs(reenumerationWait);
        // Example: matchVendor 0x10000 never equals a 16-bit idVendor, so the next probe keeps
        // only interfaces already in DFU mode, which are filtered by alternate setting instead.
        matchVendor = noDevice;
        matchProduct = noDevice;
        return;
    case stateDfuError:
        dfuSay("dfuERROR, clearing status\n");
        if (dfuClearStatus(dif->devHandle, dif->interface) < 0)
            dfuFatal(dfuExitIoErr, "error clear_status");
        // After a clear, the device is taken to be in DFU mode already, like any other state that
        // is not an application state.
        [[fallthrough]];
    default:
        dfuWarn("WARNING: Device already in DFU mode? (bState=%d %s)", status.bState,
                dfuStateLabel(status.bState));
        // The interface is released but the handle stays open and dfuRoot is unchanged, so
        // download claims the same interface again.
        dfuUsb->release_interface(dif->devHandle, dif->interface);
        return;
    }
}

// One download up to its result; what it holds is left in file, *ctx and dfuRoot for the caller
// to release, also when a fatal error ends it.
int download(DfuFile &file, libusb_context **ctx)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    // Zero makes the probe keep only alternate setting 0 of DFU-mode interfaces.
    matchIfaceAltIndex = 0;
    dfuSay("Corvasel DFU download engine 1.0\n");
    dfuSay("Writes firmware to USB DFU 1.1 devices with the DfuSe extension.\n\n");

    // Suffix and prefix are both optional here, so a file without a valid suffix only draws a
    // warning.
    dfuLoadFile(&file, requirementOptional, requirementOptional);

    // A negative match value means none was given. The file's IDs fill it unless they are the
    // 0xFFFF wildcard.
    if (matchVendor < 0 && file.idVendor != 0xFFFF) {
        matchVendor = file.idVendor;
        dfuSay("Match vendor ID from file: %04x\n", matchVendor);
    }
    if (matchProduct < 0 && file.idProduct != 0xFFFF) {
        matchProduct = file.idProduct;
        dfuSay("Match product ID from file: %04x\n", matchProduct);
    }

    // On failure *ctx is nulled so releaseDownload skips the libusb exit.
    int result = dfuUsb->init(ctx);
    if (result != 0) {
        *ctx = nullptr;
        dfuFatal(dfuExitIoErr, "unable to initialize libusb: %s", libusb_error_name(result));
    }

    dfuProbeDevices(*ctx);
    if (!dfuRoot) {
        dfuWarn("No DFU capable USB device available");
        return dfuExitIoErr;
    }

    // Several records are accepted only for a DfuSe file whose records dfuseMultipleAlt accepts;
    // in every other case a second record is fatal.
    if (file.bcdDFU == bcdDfuSe && dfuseMultipleAlt(dfuRoot))
        dfuSay("Multiple alternate interfaces for DfuSe file\n");
    else if (dfuRoot->next)
        dfuFatal(dfuExitIoErr, "%s\n", moreThanOne);

    dfuSay("Opening DFU capable USB device...\n");
    openHead("Cannot open device", true);
    DfuInterface *dif = dfuRoot;
    dfuSay("Device ID %04x:%04x\n", dif->vendor, dif->product);
    dfuSay("%s", dif->interface > 0 ? "Run-Time device" : "Device");
    dfuSay(" DFU version %04x\n", dif->funcDfu.bcdDFUVersion);

    // The IDs the device had before any detach, kept so the file may name either the run-time IDs
    // or the DFU-mode IDs.
    uint16_t runtimeVendor;
    uint16_t runtimeProduct;
    if (dif->flags & dfuIfDfuMode) {
        // For a device already in DFU mode, match IDs from the user or the file stand in for the
        // run-time IDs when they are given.
        runtimeVendor = matchVendor >= 0 ? uint16_t(matchVendor) : dif->vendor;
        runtimeProduct = matchProduct >= 0 ? uint16_t(matchProduct) : dif->product;
    } else {
        runtimeVendor = dif->vendor;
        runtimeProduct = dif->product;
        leaveRunTimeMode();
        // A null dfuRoot means the device was detached and its records freed. Otherwise it was
        // found already in DFU mode and its handle is still open.
        if (!dfuRoot) {
            dfuProbeDevices(*ctx);
            const int found = countInterfaces();
            if (found == 0)
                dfuFatal(dfuExitIoErr, "Lost device after RESET?");
            if (found > 1)
                dfuFatal(dfuExitIoErr, "%s", moreThanOne);
            dfuSay("Opening DFU USB Device...\n");
            openHead("Cannot open device", false);
        }
        dif = dfuRoot;
    }

    dfuSay("Claiming USB DFU Interface...\n");
    result = dfuUsb->claim_interface(dif->devHandle, dif->interface);
    if (result < 0)
        dfuFatal(dfuExitIoErr, "Cannot claim interface - %s", libusb_error_name(result));
    dfuSay("Setting Alternate Interface #%d ...\n", dif->altsetting);
    result = dfuUsb->set_interface_alt_setting(dif->devHandle, dif->interface, dif->altsetting);
    if (result < 0)
        dfuFatal(dfuExitIoErr, "Cannot set alternate interface: %s", libusb_error_name(result));

    DfuStatus status;
    // Each round reads the status and moves the device one step towards dfuIDLE: an error is
    // cleared, a pending download or upload is aborted, and the status is read again. limit.check
    // runs at the start of every round.
    const DfuLoopLimit limit("bringing the device to dfuIDLE");
    for (;;) {
        limit.check();
        dfuSay("Determining device status...\n");
        result = dfuGetStatus(dif, &status);
        if (result < 0)
            dfuFatal(dfuExitIoErr, "error get_status: %s", libusb_error_name(result));
        sayStatus(status);
        dfuSleepMs(status.bwPollTimeout);

        // A device still in run-time mode at this point means the switch to DFU mode did not
        // happen.
        if (status.bState == stateAppIdle || status.bState == stateAppDetach)
            dfuFatal(dfuExitProtocol, "Device still in Run-Time Mode!");
        if (status.bState == stateDfuError) {
            dfuSay("Clearing status\n");
            if (dfuClearStatus(dif->devHandle, dif->interface) < 0)
                dfuFatal(dfuExitIoErr, "error clear_status");
            continue;
        }
        if (status.bState == stateDfuDnloadIdle || status.bState == stateDfuUploadIdle) {
            dfuSay("Aborting previous incomplete transfer\n");
            if (dfuAbort(dif->devHandle, dif->interface) < 0)
                dfuFatal(dfuExitIoErr, "can't send DFU_ABORT");
            continue;
        }
        break;
    }

    // The state can be idle while bStatus still reports an error. One clear followed by a fresh
    // read must then give OK.
    if (status.bStatus != statusOk) {
        dfuSay("WARNING: DFU Status: '%s'\n", dfuStatusText(status.bStatus));
        if (dfuClearStatus(dif->devHandle, dif->interface) < 0 || dfuGetStatus(dif, &status) < 0)
            dfuFatal(dfuExitIoErr, "USB communication error");
        if (status.bStatus != statusOk)
            dfuFatal(dfuExitProtocol, "Status is not OK: %d", status.bStatus);
        dfuSleepMs(status.bwPollTimeout);
    }

    dfuSay("DFU mode device DFU version %04x\n", dif->funcDfu.bcdDFUVersion);
    if (dif->funcDfu.bcdDFUVersion != bcdDfuSe)
        dfuSay("Warning: DfuSe option used on non-DfuSe device\n");

    int transferSize = dif->funcDfu.wTransferSize;
    if (transferSize == 0)
        dfuFatal(dfuExitUsage, "Transfer size must be specified");
    dfuSay("Device returned transfer size %i\n", transferSize);
    // Example: wTransferSize 32 with bMaxPacketSize0 64 gives 64. A zero size has already been
    // fatal above.
    if (transferSize < dif->bMaxPacketSize0) {
        transferSize = dif->bMaxPacketSize0;
        dfuSay("Adjusted transfer size to %i\n", transferSize);
    }

    // Passes when the file's IDs match either the run-time pair or the DFU-mode pair, with 0xFFFF
    // matching anything. Example: a file with vendor 0xFFFF and a matching product passes.
    if (!(idMatches(file.idVendor, runtimeVendor) && idMatches(file.idProduct, runtimeProduct))
        && !(idMatches(file.idVendor, dif->vendor) && idMatches(file.idProduct, dif->product)))
        dfuFatal(dfuExitUsage, "Error: File ID %04x:%04x does not match device (%04x:%04x or %04x:%04x)",
                 file.idVendor, file.idProduct, runtimeVendor, runtimeProduct, dif->vendor,
                 dif->product);

    // Any negative result from dfuseDownload becomes the I/O error exit code; anything else gives
    // zero.
    const int downloaded = dfuseDownload(dif, transferSize, &file, rawDownloadOptions);
    return downloaded < 0 ? dfuExitIoErr : 0;
}

// Everything a download holds, whichever way it ended. Records of one interface's alternate
// settings may share the head's handle: each handle is closed once.
void releaseDownload(DfuFile &file, libusb_context *ctx)
{
    for (DfuInterface *dif = dfuRoot; dif; dif = dif->next) {
        dfuseFreeLayout(dif->memLayout);
        dif->memLayout = nullptr;
        libusb_device_handle *handle = dif->devHandle;
        if (!handle)
            continue;
        // Nulls the handle in this record and in every later record that shares it, so the outer
        // loop never closes the same handle twice.
        for (DfuInterface *other = dif; other; other = other->next) {
            if (other->devHandle == handle)
                other->devHandle = nullptr;
        }
        dfuUsb->close(handle);
    }
    // Devices are unreferenced only after their handles have been closed above.
    dfuFreeDevices();
    free(file.firmware);
    file.firmware = nullptr;
    // ctx is null when init failed or never ran.
    if (ctx)
        dfuUsb->exit(ctx);
}

} // namespace

// Restores every match and DfuSe option global to its starting value; -1 in a match value means no
// filter.
void dfuResetState()
{
    matchVendor = -1;
    matchProduct = -1;
    matchIfaceAltIndex = -1;
    dfuseOptAddress = 0;
    dfuseOptAddressPresent = 0;
    dfuseOptLength = 0;
    dfuseOptForce = 0;
    dfuseOptLeave = 0;
    dfuseOptUnprotect = 0;
    dfuseOptMassErase = 0;
    dfuseOptWillReset = 0;
    lastErasedPage = 1;
    lastProgress = ~0ULL;
    lastProgressTime = 0;
}

int dfuDownloadFile(const char *fileName)
{
    // Whatever an earlier download left, this one starts as the first one of the process did.
    dfuResetState();
    dfuClearLastMessage();
    DfuFile file;
    // Zeroing leaves firmware null, so the free in dfuLoadFile and the one in releaseDownload do
    // nothing when no image was ever loaded.
    memset(&file, 0, sizeof file);
    file.name = fileName;
    libusb_context *ctx = nullptr;
    int result;
    try {
        // A fatal error anywhere in download becomes its exit code here, so the release below runs
        // on every path.
        result = download(file, &ctx);
    } catch (const DfuFatalError &error) {
        result = error.code;
    }
    releaseDownload(file, ctx);
    // Reset again so that globals changed during this download do not reach the next caller.
    dfuResetState();
    return result;
}
