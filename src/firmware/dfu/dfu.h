#pragma once
// The DFU 1.1 download engine: records, process-wide state, class requests and the entry.
// Procedural by design: one download at a time, nothing here is guarded.

#include <cstdint>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct DfuseSegment;

enum DfuStateNumber : uint8_t {
    stateAppIdle = 0,
    stateAppDetach = 1,
    stateDfuIdle = 2,
    stateDfuDnloadSync = 3,
    stateDfuDnbusy = 4,
    stateDfuDnloadIdle = 5,
    stateDfuManifestSync = 6,
    stateDfuManifest = 7,
    stateDfuManifestWaitReset = 8,
    stateDfuUploadIdle = 9,
    stateDfuError = 10,
};

enum DfuStatusCode : uint8_t {
    statusOk = 0,
    statusErrUnknown = 14,
};

// The answer to DFU_GETSTATUS (6 bytes on the wire, bwPollTimeout 3 bytes little-endian).
struct DfuStatus {
    uint8_t bStatus;
    uint32_t bwPollTimeout; // milliseconds
    uint8_t bState;
    uint8_t iString;
};

inline constexpr uint8_t dfuFunctionalDescriptorType = 0x21;
inline constexpr int dfuFunctionalDescriptorSize = 9;

// bmAttributes bits of the functional descriptor.
inline constexpr uint8_t bitCanDnload = 0x01;
inline constexpr uint8_t bitCanUpload = 0x02;
inline constexpr uint8_t bitManifestationTolerant = 0x04;
inline constexpr uint8_t bitWillDetach = 0x08;

inline constexpr uint16_t bcdDfuSe = 0x011A;

struct DfuFunctionalDescriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bmAttributes;
    uint16_t wDetachTimeOut;
    uint16_t wTransferSize;
    uint16_t bcdDFUVersion;
};

// Quirk flags (dfuQuirks).
inline constexpr uint16_t quirkPollTimeout = 0x01;
inline constexpr uint16_t quirkForceDfu11 = 0x02;
inline constexpr uint16_t quirkUtf8Serial = 0x04;
inline constexpr uint16_t quirkDfuseLayout = 0x08;
inline constexpr uint16_t quirkDfuseLeave = 0x10;

// DfuInterface::flags
inline constexpr uint8_t dfuIfDfuMode = 0x01;

// One interface/alternate setting that speaks DFU; the list runs from the last found to the first.
struct DfuInterface {
    DfuFunctionalDescriptor funcDfu;
    uint16_t quirks;
    uint16_t busnum;
    uint16_t devnum;
    uint16_t vendor;
    uint16_t product;
    uint16_t bcdDevice;
    uint8_t configuration;
    uint8_t interface;
    uint8_t altsetting;
    uint8_t flags;
    uint8_t bMaxPacketSize0;
    char *altName;    // owned
    char *serialName; // owned
    libusb_device *dev;            // a reference held by the record
    libusb_device_handle *devHandle;
    DfuInterface *next;
    DfuseSegment *memLayout; // filled and released by the DfuSe download
};

inline constexpr uint32_t prefixNone = 0;
inline constexpr uint32_t prefixTiStellaris = 1;
inline constexpr uint32_t prefixNxpLpc = 2;

// The firmware file of one download (dfuLoadFile).
struct DfuFile {
    const char *name;
    uint8_t *firmware; // owned
    struct {
        int total;
        int prefix;
        int suffix;
    } size;
    uint32_t lmdfuAddress;
    uint32_t prefixType;
    uint32_t dwCRC;
    uint16_t bcdDFU;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
};

// Process-wide state, reset after every download.
extern int matchVendor;        // -1 any; 0x10000 none (after a detach)
extern int matchProduct;
extern int matchIfaceAltIndex; // -1 any
extern int dfuTimeout;         // milliseconds, class requests
extern DfuInterface *dfuRoot;
// Devices the probe looks at at all (-1 any). Only the programming device's bootloader by default:
// no other maker's DFU device is ever detached or written, nor does it end a download.
extern int probeVendor;
extern int probeProduct;

// Class requests on endpoint 0; libusb results.
int dfuDetach(libusb_device_handle *handle, int interface, int timeout);
int dfuGetStatus(DfuInterface *dif, DfuStatus *status);
int dfuClearStatus(libusb_device_handle *handle, int interface);
int dfuAbort(libusb_device_handle *handle, int interface);
int dfuAbortToIdle(DfuInterface *dif);

const char *dfuStateName(int state); // null outside 0 to 10
// For messages: a state number without a name still prints.
inline const char *dfuStateLabel(int state)
{
    const char *name = dfuStateName(state);
    return name ? name : "unknown state";
}
const char *dfuStatusText(int status);

// The entry: 0 after a download and leave request, 74 when no device was found or the DfuSe
// download failed, else the code of the fatal error that ended it. Every way out releases what
// the download held (device handles, libusb context, file buffer, found-interface list) and
// resets the process-wide state with dfuResetState().
int dfuDownloadFile(const char *fileName);

// The engine's process-wide download state to its process-start values: match filters, DfuSe
// options, the last erased page and the progress-bar state. The found-interface list must have
// been freed.
void dfuResetState();
