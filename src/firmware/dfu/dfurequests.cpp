/*
 * Issues the DFU class control requests through the dfuUsb transfer layer and decodes the answers.
 * Detach, clear status and abort are each a single transfer with the configured timeout.
 * dfuGetStatus decodes the six status bytes and is a point where a stopped download ends.
 * dfuAbortToIdle combines an abort and a status read to bring an interface back to dfuIDLE, or
 * ends the download. The device match settings and the name tables for states and status codes are
 * also kept here.
 */
#include "dfu.h"
#include "dfureport.h"

#include "dfuusb.h"

namespace {

constexpr uint8_t requestOut = 0x21; // class, interface, host to device
// Device-to-host counterpart of requestOut, used for the status read.
constexpr uint8_t requestIn = 0xA1;

enum : uint8_t {
    DFU_DETACH = 0,
    DFU_DNLOAD = 1,
    DFU_UPLOAD = 2,
    DFU_GETSTATUS = 3,
    DFU_CLRSTATUS = 4,
    DFU_GETSTATE = 5,
    DFU_ABORT = 6,
};

// Bytes of a status answer: status, three bytes of poll timeout, state, string index.
constexpr int statusSize = 6;

} // namespace

int matchVendor = -1;
int matchProduct = -1;
int matchIfaceAltIndex = -1;
int dfuTimeout = 5000;
DfuInterface *dfuRoot = nullptr;
int probeVendor = 0x0483;
int probeProduct = 0xDF11;

int dfuDetach(libusb_device_handle *handle, int interface, int timeout)
{
    // The detach timeout travels in wValue and the interface in wIndex; the transfer itself waits
    // at most dfuTimeout.
    return dfuUsb->control_transfer(handle, requestOut, DFU_DETACH, static_cast<uint16_t>(timeout),
                                   static_cast<uint16_t>(interface), nullptr, 0, dfuTimeout);
}

int dfuGetStatus(DfuInterface *dif, DfuStatus *status)
{
    // Preset to an error, so a caller that ignores a failed or short read sees dfuERROR and an
    // unknown status rather than stale values.
    status->bStatus = statusErrUnknown;
    status->bwPollTimeout = 0;
    status->bState = stateDfuError;
    status->iString = 0;
    // Every poll is a point where a stopped download ends.
    dfuCheckStop();

    unsigned char buffer[statusSize] = {};
    const int result = dfuUsb->control_transfer(dif->devHandle, requestIn, DFU_GETSTATUS, 0,
                                               dif->interface, buffer, statusSize, dfuTimeout);
    if (result == statusSize) {
        status->bStatus = buffer[0];
        // Three bytes little-endian; e.g. 0x10 0x27 0x00 gives 10000 ms, the largest allowed
        // below.
        status->bwPollTimeout = buffer[1] | (buffer[2] << 8) | (uint32_t(buffer[3]) << 16);
        status->bState = buffer[4];
        status->iString = buffer[5];
        // With this quirk, whatever the device asked for is replaced by 5 ms.
        if (dif->quirks & quirkPollTimeout)
            status->bwPollTimeout = 5;
        // 24 bits allow a wait of 4.6 hours; no flash operation of a bootloader needs that.
        if (status->bwPollTimeout > dfuMaxPollTimeout)
            dfuFatal(dfuExitProtocol, "Poll timeout of %u ms is longer than %u ms",
                     status->bwPollTimeout, dfuMaxPollTimeout);
    } else if (result >= 0) {
        // The preset error values stay in status, and the short byte count is returned as is.
        dfuWarn("short status read %d/%d", result, statusSize);
    }
    return result;
}

int dfuClearStatus(libusb_device_handle *handle, int interface)
{
    return dfuUsb->control_transfer(handle, requestOut, DFU_CLRSTATUS, 0,
                                   static_cast<uint16_t>(interface), nullptr, 0, dfuTimeout);
}

int dfuAbort(libusb_device_handle *handle, int interface)
{
    return dfuUsb->control_transfer(handle, requestOut, DFU_ABORT, 0,
                                   static_cast<uint16_t>(interface), nullptr, 0, dfuTimeout);
}

int dfuAbortToIdle(DfuInterface *dif)
{
    if (dfuAbort(dif->devHandle, dif->interface) < 0)
        dfuFatal(dfuExitIoErr, "Error sending dfu abort request");
    DfuStatus status;
    const int result = dfuGetStatus(dif, &status);
    if (result < 0)
        dfuFatal(dfuExitIoErr, "Error during abort get_status");
    // The abort counts as done only once the device reports dfuIDLE; the poll timeout it asked for
    // is then waited.
    if (status.bState != stateDfuIdle)
        dfuFatal(dfuExitIoErr, "Failed to enter idle state on abort");
    dfuSleepMs(status.bwPollTimeout);
    return result;
}

const char *dfuStateName(int state)
{
    static const char *const names[] = {
        "appIDLE",          "appDETACH",   "dfuIDLE",
        "dfuDNLOAD-SYNC",   "dfuDNBUSY",   "dfuDNLOAD-IDLE",
        "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET",
        "dfuUPLOAD-IDLE",   "dfuERROR",
    };
    // An out-of-range state gives null, unlike dfuStatusText, which gives "INVALID".
    if (state < 0 || state >= int(sizeof names / sizeof names[0]))
        return nullptr;
    return names[state];
}

const char *dfuStatusText(int status)
{
    static const char *const texts[] = {
        "No error condition is present",
        "File is not targeted for use by this device",
        "File is for this device but fails some vendor-specific test",
        "Device is unable to write memory",
        "Memory erase function failed",
        "Memory erase check failed",
        "Program memory function failed",
        "Programmed memory failed verification",
        "Cannot program memory due to received address that is out of range",
        "Received DFU_DNLOAD with wLength = 0, but device does not think that it has all data yet",
        "Device's firmware is corrupt. It cannot return to run-time (non-DFU) operations",
        "iString indicates a vendor specific error",
        "Device detected unexpected USB reset signalling",
        "Device detected unexpected power on reset",
        "Something went wrong, but the device does not know what it was",
        "Device stalled an unexpected request",
    };
    if (status < 0 || status >= int(sizeof texts / sizeof texts[0]))
        return "INVALID";
    return texts[status];
}
