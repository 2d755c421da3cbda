/*
 * Finds DFU-capable USB interfaces and records them in the global dfuRoot list. dfuProbeDevices
 * walks libusb's device list, filtered by probeVendor and probeProduct. For each device,
 * dfuProbeConfiguration gets each configuration's DFU functional descriptor, either from the
 * descriptor extras or by asking the device. It then adds one DfuInterface per DFU-class alternate
 * setting that passes the match globals, reading its interface and serial names through the
 * string-descriptor helpers. Records are prepended, so the list runs opposite to discovery order,
 * and each holds its own device reference, which dfuFreeDevices drops.
 */
#include "dfuprobe.h"
#include "dfufile.h"
#include "dfureport.h"
#include "dfuusb.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct ConfigFree {
    void operator()(libusb_config_descriptor *cfg) const { dfuUsb->free_config_descriptor(cfg); }
};

// Frees the list with its references.
struct DeviceListFree {
    // Records outlive this because dfuProbeConfiguration takes its own reference on each device
    // with ref_device.
    void operator()(libusb_device **list) const { dfuUsb->free_device_list(list, 1); }
};

constexpr uint8_t classApplicationSpecific = 0xFE;
constexpr uint8_t subclassDfu = 0x01;
constexpr uint8_t protocolDfuMode = 0x02;
constexpr uint8_t descriptorTypeString = 0x03;
// Largest string descriptor a length byte can describe; also the size of every name buffer in this
// file.
constexpr int stringBufferSize = 255;

// Class and subclass alone mark a DFU interface; isDfuMode then uses the protocol to tell run-time
// mode from DFU mode.
bool isDfuInterface(const libusb_interface_descriptor *alt)
{
    return alt->bInterfaceClass == classApplicationSpecific && alt->bInterfaceSubClass == subclassDfu;
}

bool hasDfuInterface(const libusb_config_descriptor *cfg)
{
    for (int i = 0; i < cfg->bNumInterfaces; ++i) {
        const libusb_interface *uif = &cfg->interface[i];
        for (int a = 0; a < uif->num_altsetting; ++a) {
            if (isDfuInterface(&uif->altsetting[a]))
                return true;
        }
    }
    return false;
}

// Bytes found in the configuration's or a DFU interface's extra descriptors, or -1.
int findInExtras(const libusb_config_descriptor *cfg, uint8_t *raw)
{
    // The configuration's extras are searched first, then each DFU alternate setting's extras in
    // order, stopping at the first hit.
    int found = dfuFindDescriptor(cfg->extra, cfg->extra_length, dfuFunctionalDescriptorType, raw,
                                  dfuFunctionalDescriptorSize);
    for (int i = 0; found < 0 && i < cfg->bNumInterfaces; ++i) {
        const libusb_interface *uif = &cfg->interface[i];
        for (int a = 0; found < 0 && a < uif->num_altsetting; ++a) {
            const libusb_interface_descriptor *alt = &uif->altsetting[a];
            if (isDfuInterface(alt))
                found = dfuFindDescriptor(alt->extra, alt->extra_length, dfuFunctionalDescriptorType,
                                          raw, dfuFunctionalDescriptorSize);
        }
    }
    return found;
}

// Bytes of the functional descriptor read from the device, or -1.
int requestFunctionalDescriptor(libusb_device *dev, uint8_t *raw)
{
    libusb_device_handle *handle = nullptr;
    if (dfuUsb->open(dev, &handle) != 0 || !handle)
        return -1;
    // A standard GET_DESCRIPTOR with the descriptor type in the high byte of wValue and index 0.
    int got = dfuUsb->control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                      dfuFunctionalDescriptorType << 8, 0, raw,
                                      dfuFunctionalDescriptorSize, dfuProbeTimeout);
    dfuUsb->close(handle);
    // A read shorter than two bytes, or of another descriptor type, counts as a failure. Every
    // failure leaves raw zeroed so no partial bytes get parsed.
    if (got >= 0 && (got < 2 || raw[1] != dfuFunctionalDescriptorType)) {
        dfuWarn("bad DFU functional descriptor read %d/%d, type 0x%02x", got,
                dfuFunctionalDescriptorSize, got >= 2 ? raw[1] : 0);
        got = -1;
    }
    if (got < 0)
        memset(raw, 0, dfuFunctionalDescriptorSize);
    return got;
}

bool isDfuMode(const libusb_device_descriptor *desc, const libusb_config_descriptor *cfg,
               const libusb_interface_descriptor *alt, uint16_t bcdDFUVersion)
{
    // Protocol 2 means DFU mode, and protocol 0 also counts when the version is DfuSe. The
    // remaining two tests accept particular devices by their IDs.
    const uint8_t protocol = alt->bInterfaceProtocol;
    if (protocol == protocolDfuMode)
        return true;
    if (protocol == 0 && bcdDFUVersion == bcdDfuSe)
        return true;
    if (desc->idVendor == 0x1FC9 && desc->idProduct == 0x000C && protocol == 1)
        return true;
    return desc->idVendor == 0x0B0E && protocol == 0 && cfg->bNumInterfaces == 1;
}

char *copyString(const char *text)
{
    char *copy = strdup(text);
    if (!copy)
        dfuFatal(dfuExitSoftware, "Out of memory");
    return copy;
}

} // namespace

int dfuFindDescriptor(const uint8_t *descList, int listLength, uint8_t descType, void *out,
                      int outSize)
{
    // Walks a run of descriptors, each starting with a length byte followed by a type byte, and
    // copies the first one of descType.
    if (!descList || listLength < 2)
        return -1;
    int offset = 0;
    while (offset + 1 < listLength) {
        const int length = descList[offset];
        // A zero length would never advance the offset, so the whole list is rejected.
        if (length == 0) {
            dfuWarn("Invalid descriptor list");
            return -1;
        }
        if (descList[offset + 1] == descType) {
            // The copy is capped by outSize and by the bytes left in the list. Example: a 9-byte
            // match at offset 9 of an 18-byte list, with outSize 7, copies 7 bytes.
            int count = length;
            if (count > outSize)
                count = outSize;
            if (count > listLength - offset)
                count = listLength - offset;
            memcpy(out, descList + offset, size_t(count));
            return count;
        }
        offset += length;
    }
    return -1;
}

int dfuRequestStringDescriptor(libusb_device_handle *handle, uint8_t index, uint16_t langId,
                               uint8_t *buffer, int length)
{
    // wValue holds the string descriptor type in its high byte and the index in its low byte;
    // wIndex carries the language ID.
    return dfuUsb->control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                   uint16_t((LIBUSB_DT_STRING << 8) | index), langId, buffer,
                                   uint16_t(length), dfuProbeTimeout);
}

int dfuGetStringDescriptor(libusb_device_handle *handle, uint8_t index, uint8_t *out, int outSize)
{
    uint8_t buffer[stringBufferSize];

    // Index 0 returns the language ID list. Its first entry, at bytes 2-3, is used for the real
    // request.
    int got = dfuRequestStringDescriptor(handle, 0, 0, buffer, stringBufferSize);
    if (got < 0) {
        dfuWarn("Failed to retrieve language identifiers");
        return got;
    }
    if (got < 4 || buffer[0] < 4 || buffer[1] != descriptorTypeString) {
        dfuWarn("Broken LANGID string descriptor");
        return -1;
    }
    const uint16_t langId = uint16_t(buffer[2] | (buffer[3] << 8));

    got = dfuRequestStringDescriptor(handle, index, langId, buffer, stringBufferSize);
    if (got < 0) {
        dfuWarn("Failed to retrieve string descriptor %d", index);
        return got;
    }
    if (got < 2 || buffer[0] < 2) {
        dfuWarn("String descriptor %d too short", index);
        return -1;
    }
    if (buffer[1] != descriptorTypeString) {
        dfuWarn("Malformed string descriptor %d, type = 0x%02x", index, buffer[1]);
        return -1;
    }
    // A bLength larger than what arrived is clamped to the received count. Example: bLength 10
    // with 8 bytes received copies 6 payload bytes after the 2-byte header.
    int length = buffer[0];
    if (length > got) {
        dfuWarn("Patching string descriptor %d length (was %d, received %d)", index, length, got);
        length = got;
    }
    // The result is a byte count of UTF-16LE text, cut to outSize.
    int count = length - 2;
    if (count > outSize)
        count = outSize;
    memcpy(out, buffer + 2, size_t(count));
    return count;
}

int dfuGetStringDescriptorAscii(libusb_device_handle *handle, uint8_t index, char *out, int outSize)
{
    uint8_t units[stringBufferSize];
    const int got = dfuGetStringDescriptor(handle, index, units, stringBufferSize);
    if (got < 0)
        return got;
    int written = 0;
    // Each 2-byte unit becomes one char, and any unit with a nonzero high byte becomes '?'. One
    // byte is kept for the terminator, so outSize must be at least 1. Example: 'A',0,'B',1 gives
    // "A?".
    for (int i = 0; i + 1 < got && written < outSize - 1; i += 2)
        out[written++] = units[i + 1] ? '?' : char(units[i]);
    out[written] = '\0';
    return written;
}

uint16_t dfuQuirks(uint16_t vendor, uint16_t product, uint16_t bcdDevice)
{
    // Returns a bit mask; any device not named below gets 0.
    uint16_t quirks = 0;
    if ((vendor == 0x1D50 || vendor == 0x1457) && product >= 0x5117 && product <= 0x5126)
        quirks |= quirkPollTimeout;
    if (vendor == 0x16C0 && (product == 0x0762 || product == 0x076B || product == 0x076C))
        quirks |= quirkPollTimeout;
    if (vendor == 0x1EAF && product == 0x0003 && bcdDevice == 0x0200)
        quirks |= quirkForceDfu11;
    if (vendor == 0x0908 && (product == 0x02C4 || product == 0x02C5) && bcdDevice == 0x0000)
        quirks |= quirkPollTimeout;
    if (vendor == 0x0763 && product == 0x2806)
        quirks |= quirkPollTimeout;
    if (vendor == 0x28E9 && product == 0x0189)
        quirks |= quirkUtf8Serial | quirkDfuseLayout | quirkDfuseLeave;
    return quirks;
}

DfuFunctionalDescriptor dfuParseFunctionalDescriptor(const uint8_t *bytes, int count)
{
    // The zeroed buffer makes fields beyond count read as zero. Multi-byte fields are
    // little-endian.
    uint8_t raw[dfuFunctionalDescriptorSize] = {};
    if (count > dfuFunctionalDescriptorSize)
        count = dfuFunctionalDescriptorSize;
    if (count > 0)
        memcpy(raw, bytes, size_t(count));
    DfuFunctionalDescriptor func;
    func.bLength = raw[0];
    func.bDescriptorType = raw[1];
    func.bmAttributes = raw[2];
    func.wDetachTimeOut = uint16_t(raw[3] | (raw[4] << 8));
    func.wTransferSize = uint16_t(raw[5] | (raw[6] << 8));
    func.bcdDFUVersion = uint16_t(raw[7] | (raw[8] << 8));
    return func;
}

void dfuProbeConfiguration(libusb_device *dev, const libusb_device_descriptor *desc)
{
    for (int cfgIndex = 0; cfgIndex < desc->bNumConfigurations; ++cfgIndex) {
        libusb_config_descriptor *cfg = nullptr;
        // A failed configuration read stops the whole device, not just this configuration.
        if (dfuUsb->get_config_descriptor(dev, uint8_t(cfgIndex), &cfg) != 0 || !cfg)
            return;
        // Given back on every way out, a fatal error's included.
        const std::unique_ptr<libusb_config_descriptor, ConfigFree> owned(cfg);

        uint8_t raw[dfuFunctionalDescriptorSize] = {};
        int length = findInExtras(cfg, raw);
        if (length < 0) {
            // Configurations without any DFU interface are skipped without opening the device.
            if (!hasDfuInterface(cfg))
                continue;
            length = requestFunctionalDescriptor(dev, raw);
            if (length < 0) {
                dfuWarn("Device has DFU interface, but has no DFU functional descriptor");
                // With no descriptor at all, the 7-byte DFU 1.0 form is assumed. The step below
                // maps it to version 0x0100, with every other field zero.
                raw[0] = 7;
                length = 7;
            }
        }
        DfuFunctionalDescriptor func = dfuParseFunctionalDescriptor(raw, length);
        // Seven bytes is the DFU 1.0 descriptor, which has no version field. Any other short
        // length also gives 1.0 and a transfer size of 0, which download rejects as fatal.
        if (length == 7) {
            dfuSay("Deducing device DFU version from functional descriptor length\n");
            func.bcdDFUVersion = 0x0100;
        } else if (length < dfuFunctionalDescriptorSize) {
            dfuSay("Error obtaining DFU functional descriptor\n");
            dfuSay("Please report this as a bug!\n");
            dfuSay("Warning: Assuming DFU version 1.0\n");
            dfuSay("Warning: Transfer size can not be detected\n");
            func.bcdDFUVersion = 0x0100;
            func.wTransferSize = 0;
        }

        for (int i = 0; i < cfg->bNumInterfaces; ++i) {
            const libusb_interface *uif = &cfg->interface[i];
            for (int a = 0; a < uif->num_altsetting; ++a) {
                const libusb_interface_descriptor *alt = &uif->altsetting[a];
                if (!isDfuInterface(alt))
                    continue;
                const bool dfuMode = isDfuMode(desc, cfg, alt, func.bcdDFUVersion);
                // DFU-mode interfaces are filtered only by alternate setting, run-time ones only
                // by vendor and product. A negative match value filters nothing.
                if (dfuMode) {
                    if (matchIfaceAltIndex >= 0 && alt->bAlternateSetting != matchIfaceAltIndex)
                        continue;
                } else {
                    if (matchVendor >= 0 && desc->idVendor != matchVendor)
                        continue;
                    if (matchProduct >= 0 && desc->idProduct != matchProduct)
                        continue;
                }

                libusb_device_handle *handle = nullptr;
                const int opened = dfuUsb->open(dev, &handle);
                if (opened != 0 || !handle) {
                    dfuWarn("Cannot open DFU device %04x:%04x found on devnum %i (%s)",
                            desc->idVendor, desc->idProduct, dfuUsb->get_device_address(dev),
                            libusb_error_name(opened));
                    // A device that cannot be opened ends the scan of this interface's alternate
                    // settings; the next interface is still tried.
                    break;
                }

                const uint16_t quirks = dfuQuirks(desc->idVendor, desc->idProduct, desc->bcdDevice);

                char altName[stringBufferSize];
                int got = -1;
                if (alt->iInterface)
                    got = dfuGetStringDescriptorAscii(handle, alt->iInterface, altName,
                                                      stringBufferSize);
                if (got < 1)
                    strcpy(altName, "UNKNOWN");

                char serialName[stringBufferSize];
                got = -1;
                if (desc->iSerialNumber) {
                    // With this quirk the serial's raw bytes are kept as they arrive. The read is
                    // capped two bytes below the buffer size so the terminator fits.
                    if (quirks & quirkUtf8Serial) {
                        got = dfuGetStringDescriptor(handle, desc->iSerialNumber,
                                                     reinterpret_cast<uint8_t *>(serialName),
                                                     stringBufferSize - 2);
                        if (got >= 0)
                            serialName[got] = '\0';
                    } else {
                        got = dfuGetStringDescriptorAscii(handle, desc->iSerialNumber, serialName,
                                                          stringBufferSize);
                    }
                }
                // A missing index, a failed read or an empty string all leave UNKNOWN.
                if (got < 1)
                    strcpy(serialName, "UNKNOWN");
                dfuUsb->close(handle);

                auto *dif = static_cast<DfuInterface *>(dfuMalloc(sizeof(DfuInterface)));
                memset(dif, 0, sizeof *dif);
                // This reference keeps the device valid after dfuProbeDevices frees the list.
                dif->dev = dfuUsb->ref_device(dev);
                // In the list at once, so that a failed string copy leaves nothing unreleased.
                dif->next = dfuRoot;
                dfuRoot = dif;
                dif->funcDfu = func;
                dif->quirks = quirks;
                dif->vendor = desc->idVendor;
                dif->product = desc->idProduct;
                dif->bcdDevice = desc->bcdDevice;
                dif->configuration = cfg->bConfigurationValue;
                dif->interface = alt->bInterfaceNumber;
                dif->altsetting = alt->bAlternateSetting;
                dif->devnum = dfuUsb->get_device_address(dev);
                dif->busnum = dfuUsb->get_bus_number(dev);
                dif->altName = copyString(altName);
                dif->serialName = copyString(serialName);
                if (dfuMode)
                    dif->flags |= dfuIfDfuMode;
                // The forced version overrides whatever the descriptor said.
                if (quirks & quirkForceDfu11)
                    dif->funcDfu.bcdDFUVersion = 0x0110;
                dif->bMaxPacketSize0 = desc->bMaxPacketSize0;
            }
        }
    }
}

void dfuProbeDevices(libusb_context *ctx)
{
    libusb_device **list = nullptr;
    // A failed list read adds nothing and reports nothing.
    const ssize_t count = dfuUsb->get_device_list(ctx, &list);
    if (count < 0)
        return;
    // Given back on every way out, a fatal error's (out of memory) included.
    const std::unique_ptr<libusb_device *, DeviceListFree> owned(list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc;
        if (dfuUsb->get_device_descriptor(list[i], &desc) != 0)
            continue;
        // A negative probe value accepts any ID.
        if ((probeVendor >= 0 && desc.idVendor != probeVendor)
            || (probeProduct >= 0 && desc.idProduct != probeProduct))
            continue;
        dfuProbeConfiguration(list[i], &desc);
    }
}

void dfuFreeDevices()
{
    // Frees only references, names and records. Open handles and memory layouts must be released
    // first, as releaseDownload does.
    DfuInterface *dif = dfuRoot;
    while (dif) {
        DfuInterface *next = dif->next;
        dfuUsb->unref_device(dif->dev);
        free(dif->altName);
        free(dif->serialName);
        free(dif);
        dif = next;
    }
    dfuRoot = nullptr;
}
