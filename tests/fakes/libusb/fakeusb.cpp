/*
 * Implements the libusb C entry points over one process-wide State, so the code under test links
 * against these functions. Tests describe devices and a script through the fakeusb functions;
 * libusb_get_device_list hands out only the devices still present, standard descriptor reads are
 * served from each device's table, and every other control transfer is checked against the next
 * scripted exchange. Deviations are recorded in mismatches and answered with an error instead of
 * stopping the test. Device references, open handles and live configuration descriptors are
 * counted so a test can check that each was given back.
 */
#include "fakeusb.h"

#include "usbmemory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

struct libusb_context {
    // Only the address matters: libusb_init hands out &State::context and libusb_exit checks for
    // it.
    int dummy = 0;
};

struct libusb_device {
    fakeusb::Device spec;
    // A count below 1 means more unrefs than refs, and leakedReferences subtracts this 1 per
    // device.
    int references = 1; // the fake's own
    // Cleared by an unplugging exchange or a re-enumeration; the entry itself stays in
    // State::devices until reset(), so handles and lists still pointing at it remain valid.
    bool present = true;
};

struct libusb_device_handle {
    libusb_device *device;
};

namespace fakeusb {
namespace {

struct State {
    std::vector<std::unique_ptr<libusb_device>> devices; // every device ever plugged
    std::vector<Device> pending;
    std::vector<Exchange> script;
    // Index of the next scripted exchange; it also reports how many were consumed.
    size_t next = 0;
    std::vector<std::string> calls;
    std::vector<std::string> mismatches;
    std::vector<std::string> descriptorRequests;
    int initResult = 0;
    int listResult = 0;
    bool resetReenumerates = false;
    int handles = 0;
    int configDescriptors = 0;
    bool contextAlive = false;
    libusb_context context;
};

State &state()
{
    static State s;
    return s;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    // vsnprintf truncates anything beyond 511 characters.
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

std::string hex(const uint8_t *data, size_t length)
{
    std::string text;
    // At most 24 bytes are shown; a 30-byte buffer gives 48 hex digits followed by "...(30
    // bytes)".
    for (size_t i = 0; i < length && i < 24; ++i)
        text += format("%02x", data[i]);
    if (length > 24)
        text += format("...(%zu bytes)", length);
    return text;
}

void reenumerate()
{
    State &s = state();
    // Every earlier device goes absent, including ones with open handles, so later calls on those
    // handles fail with NO_DEVICE; the pending list is then emptied, so a second re-enumeration
    // plugs nothing new.
    for (auto &device : s.devices)
        device->present = false;
    for (const Device &spec : s.pending)
        plug(spec);
    s.pending.clear();
}

// Copies into an allocation of exactly the right size (null for none).
unsigned char *exactCopy(const Bytes &bytes)
{
    return usbmemory::copyExtra(bytes.data(), bytes.size());
}

int standardDescriptor(libusb_device *device, uint16_t wValue, uint16_t wIndex, unsigned char *data,
                       uint16_t wLength, unsigned timeout)
{
    // Each request is logged, including ones that then fail.
    state().descriptorRequests.push_back(format("%04x %04x %u %u", wValue, wIndex, wLength, timeout));
    const auto found = device->spec.descriptors.find({wValue, wIndex});
    // A (wValue, wIndex) pair missing from the device's table is answered with LIBUSB_ERROR_PIPE.
    if (found == device->spec.descriptors.end())
        return LIBUSB_ERROR_PIPE;
    if (found->second.error < 0)
        return found->second.error;
    // The reply is cut to wLength: an 18-byte reply read with wLength 9 copies and returns 9, and
    // an empty reply returns 0 without touching data.
    const size_t count = std::min<size_t>(wLength, found->second.bytes.size());
    if (count)
        memcpy(data, found->second.bytes.data(), count);
    return int(count);
}

} // namespace

void reset()
{
    State &s = state();
    // Destroys every device, so handles and device lists obtained before the reset must not be
    // used after it.
    s.devices.clear();
    s.pending.clear();
    s.script.clear();
    s.next = 0;
    s.calls.clear();
    s.mismatches.clear();
    s.descriptorRequests.clear();
    s.initResult = 0;
    s.listResult = 0;
    s.resetReenumerates = false;
    s.handles = 0;
    s.configDescriptors = 0;
    s.contextAlive = false;
}

int plug(const Device &device)
{
    auto entry = std::make_unique<libusb_device>();
    entry->spec = device;
    state().devices.push_back(std::move(entry));
    // The index counts absent devices too, so a device plugged by re-enumeration gets an index
    // after all earlier ones.
    return int(state().devices.size()) - 1;
}

void plugAfterReenumeration(const Device &device)
{
    state().pending.push_back(device);
}

void setScript(std::vector<Exchange> script)
{
    state().script = std::move(script);
    // A new script always starts again at its first exchange.
    state().next = 0;
}

void setInitResult(int result) { state().initResult = result; }
void setDeviceListResult(int result) { state().listResult = result; }
void setResetReenumerates(bool on) { state().resetReenumerates = on; }
const std::vector<std::string> &calls() { return state().calls; }
const std::vector<std::string> &mismatches() { return state().mismatches; }
size_t exchangesDone() { return state().next; }
size_t exchangesTotal() { return state().script.size(); }
std::vector<std::string> descriptorRequests() { return state().descriptorRequests; }
int openHandles() { return state().handles; }
int liveConfigDescriptors() { return state().configDescriptors; }
bool contextAlive() { return state().contextAlive; }

int leakedReferences()
{
    int leaked = 0;
    for (const auto &device : state().devices)
        leaked += device->references - 1;
    return leaked;
}

Bytes stringDescriptor(const std::u16string &text)
{
    // bLength is 2 plus two bytes per UTF-16 unit, kept to 8 bits, so "AB" gives 6; each unit is
    // stored low byte first.
    Bytes bytes{uint8_t(2 + 2 * text.size()), LIBUSB_DT_STRING};
    for (char16_t c : text) {
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(c >> 8));
    }
    return bytes;
}

Bytes languageIds(uint16_t langId)
{
    // Four bytes: length, string type, then the language ID low byte first.
    return {4, LIBUSB_DT_STRING, uint8_t(langId), uint8_t(langId >> 8)};
}

Bytes functionalDescriptor(uint8_t bmAttributes, uint16_t wTransferSize, uint16_t bcdDFUVersion,
                           uint16_t wDetachTimeOut)
{
    // The byte order differs from the parameter order: after length, type 0x21 and attributes come
    // the detach timeout, transfer size and DFU version, each low byte first.
    return {9,
            0x21,
            bmAttributes,
            uint8_t(wDetachTimeOut),
            uint8_t(wDetachTimeOut >> 8),
            uint8_t(wTransferSize),
            uint8_t(wTransferSize >> 8),
            uint8_t(bcdDFUVersion),
            uint8_t(bcdDFUVersion >> 8)};
}

} // namespace fakeusb

using fakeusb::state;

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
    // A nonzero initResult is returned as is, leaving the context dead and *ctx unwritten.
    if (state().initResult != 0)
        return state().initResult;
    state().contextAlive = true;
    *ctx = &state().context;
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    // A foreign pointer or a second exit is logged as a mismatch; the context is marked dead in
    // every case.
    if (ctx != &state().context || !state().contextAlive)
        state().mismatches.push_back("libusb_exit without a context");
    state().contextAlive = false;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *, libusb_device ***list)
{
    // Only a negative listResult is returned; zero or positive values are ignored.
    if (state().listResult < 0)
        return state().listResult;
    std::vector<libusb_device *> present;
    for (auto &device : state().devices) {
        if (device->present)
            present.push_back(device.get());
    }
    // One extra slot holds the terminating null; each listed device gains a reference that freeing
    // the list with unrefDevices, or libusb_unref_device, must give back.
    auto **array = static_cast<libusb_device **>(malloc((present.size() + 1) * sizeof(libusb_device *)));
    for (size_t i = 0; i < present.size(); ++i) {
        array[i] = present[i];
        ++present[i]->references;
    }
    array[present.size()] = nullptr;
    *list = array;
    return ssize_t(present.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unrefDevices)
{
    // Gives references back through a plain decrement, without the below-one check
    // libusb_unref_device makes.
    usbmemory::freeDeviceList(list, unrefDevices, [](libusb_device *dev) { --dev->references; });
}

libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *dev)
{
    ++dev->references;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device *dev)
{
    // The count is decremented even when the mismatch is logged.
    if (--dev->references < 1)
        state().mismatches.push_back("device unreferenced once too often");
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *dev, libusb_device_descriptor *desc)
{
    const fakeusb::Device &spec = dev->spec;
    // A nonzero descriptorResult is returned before desc is written.
    if (spec.descriptorResult != 0)
        return spec.descriptorResult;
    memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = spec.bMaxPacketSize0;
    desc->idVendor = spec.idVendor;
    desc->idProduct = spec.idProduct;
    desc->bcdDevice = spec.bcdDevice;
    desc->iSerialNumber = spec.iSerialNumber;
    // bcdUSB is fixed at 0x0200 above; the configuration count comes from configs, kept to 8 bits.
    desc->bNumConfigurations = uint8_t(spec.configs.size());
    return 0;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device *dev, uint8_t index,
                                             libusb_config_descriptor **config)
{
    // The index is checked before getResult, so an out-of-range index answers NOT_FOUND even when
    // getResult is set.
    if (index >= dev->spec.configs.size())
        return LIBUSB_ERROR_NOT_FOUND;
    const fakeusb::Config &spec = dev->spec.configs[index];
    if (spec.getResult != 0)
        return spec.getResult;

    auto *cfg = static_cast<libusb_config_descriptor *>(calloc(1, sizeof(libusb_config_descriptor)));
    cfg->bLength = LIBUSB_DT_CONFIG_SIZE;
    cfg->bDescriptorType = LIBUSB_DT_CONFIG;
    cfg->bConfigurationValue = spec.bConfigurationValue;
    cfg->bNumInterfaces = uint8_t(spec.interfaces.size());
    cfg->extra = fakeusb::exactCopy(spec.extra);
    cfg->extra_length = int(spec.extra.size());
    // Both calloc calls allocate one extra zeroed element past the last interface or alternate
    // setting.
    auto *interfaces = static_cast<libusb_interface *>(calloc(spec.interfaces.size() + 1, sizeof(libusb_interface)));
    for (size_t i = 0; i < spec.interfaces.size(); ++i) {
        const auto &alts = spec.interfaces[i];
        auto *descs = static_cast<libusb_interface_descriptor *>(
            calloc(alts.size() + 1, sizeof(libusb_interface_descriptor)));
        for (size_t a = 0; a < alts.size(); ++a) {
            libusb_interface_descriptor &d = descs[a];
            d.bLength = LIBUSB_DT_INTERFACE_SIZE;
            d.bDescriptorType = LIBUSB_DT_INTERFACE;
            d.bInterfaceNumber = alts[a].bInterfaceNumber;
            d.bAlternateSetting = alts[a].bAlternateSetting;
            d.bInterfaceClass = alts[a].bInterfaceClass;
            d.bInterfaceSubClass = alts[a].bInterfaceSubClass;
            d.bInterfaceProtocol = alts[a].bInterfaceProtocol;
            d.iInterface = alts[a].iInterface;
            d.extra = fakeusb::exactCopy(alts[a].extra);
            d.extra_length = int(alts[a].extra.size());
        }
        interfaces[i].altsetting = descs;
        interfaces[i].num_altsetting = int(alts.size());
    }
    cfg->interface = interfaces;
    // Raised for each descriptor handed out and lowered by libusb_free_config_descriptor, so
    // liveConfigDescriptors shows those not freed.
    ++state().configDescriptors;
    *config = cfg;
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor *config)
{
    // A null pointer is ignored and leaves the count unchanged.
    if (!config)
        return;
    usbmemory::freeConfigDescriptor(config);
    --state().configDescriptors;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *dev)
{
    return dev->spec.busNumber;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *dev)
{
    return dev->spec.deviceAddress;
}

int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **handle)
{
    // Logged before the presence check, so failed opens also appear in calls().
    state().calls.push_back(fakeusb::format("open %04x:%04x", dev->spec.idVendor, dev->spec.idProduct));
    if (!dev->present)
        return LIBUSB_ERROR_NO_DEVICE;
    if (dev->spec.openResult != 0)
        return dev->spec.openResult;
    *handle = new libusb_device_handle{dev};
    // The handle holds a reference on its device and counts as open until libusb_close gives both
    // back.
    ++dev->references;
    ++state().handles;
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *handle)
{
    if (!handle)
        return;
    state().calls.push_back("close");
    --handle->device->references;
    --state().handles;
    delete handle;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *handle, int interface)
{
    state().calls.push_back(fakeusb::format("claim %d", interface));
    // An absent device answers NO_DEVICE even when claimResult is set.
    if (!handle->device->present)
        return LIBUSB_ERROR_NO_DEVICE;
    return handle->device->spec.claimResult;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *handle, int interface)
{
    state().calls.push_back(fakeusb::format("release %d", interface));
    // A present device always releases successfully; there is no per-device release result.
    return handle->device->present ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle *handle, int interface,
                                                 int altSetting)
{
    state().calls.push_back(fakeusb::format("altsetting %d %d", interface, altSetting));
    if (!handle->device->present)
        return LIBUSB_ERROR_NO_DEVICE;
    return handle->device->spec.altSettingResult;
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle *handle)
{
    state().calls.push_back("reset");
    // Re-enumeration makes the handle's own device absent, and NOT_FOUND is returned whatever
    // resetResult says; without it, presence is not checked here.
    if (state().resetReenumerates) {
        fakeusb::reenumerate();
        return LIBUSB_ERROR_NOT_FOUND;
    }
    return handle->device->spec.resetResult;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *handle, uint8_t bmRequestType,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char *data, uint16_t wLength, unsigned int timeout)
{
    fakeusb::State &s = state();
    if (!handle->device->present)
        return LIBUSB_ERROR_NO_DEVICE;
    // Only a request type of exactly LIBUSB_ENDPOINT_IN with GET_DESCRIPTOR is served from the
    // table and consumes no exchange; any other request type, such as one with an interface
    // recipient, goes to the script.
    if (bmRequestType == LIBUSB_ENDPOINT_IN && bRequest == LIBUSB_REQUEST_GET_DESCRIPTOR)
        return fakeusb::standardDescriptor(handle->device, wValue, wIndex, data, wLength, timeout);

    const std::string got = fakeusb::format("%02x %02x %04x %04x %u t%u", bmRequestType, bRequest,
                                            wValue, wIndex, wLength, timeout);
    // For host-to-device requests the engine's buffer is captured for comparison; for
    // device-to-host it is where the answer is written.
    const bool out = !(bmRequestType & LIBUSB_ENDPOINT_IN);
    const std::string gotData = out && data ? fakeusb::hex(data, wLength) : std::string();
    // With the script used up, the transfer is logged and answered with IO, and next stays
    // unchanged.
    if (s.next >= s.script.size()) {
        s.mismatches.push_back("unexpected transfer " + got + " " + gotData);
        return LIBUSB_ERROR_IO;
    }
    // next advances before the comparison, so a mismatched exchange is still consumed and the
    // following transfer is checked against the one after it.
    const size_t index = s.next++;
    const fakeusb::Exchange &x = s.script[index];
    const std::string expected = fakeusb::format("%02x %02x %04x %04x %u t%u", x.bmRequestType,
                                                 x.bRequest, x.wValue, x.wIndex, x.wLength, x.timeout);
    const std::string expectedData = out ? fakeusb::hex(x.data.data(), x.data.size()) : std::string();
    if (got != expected || gotData != expectedData
        || (out && wLength && memcmp(data, x.data.data(), wLength) != 0)) {
        s.mismatches.push_back(fakeusb::format("exchange %zu: got ", index) + got + " " + gotData
                               + ", expected " + expected + " " + expectedData);
        return LIBUSB_ERROR_IO;
    }

    int result = x.result;
    // Result 0 means the full length: wLength when sending, the scripted data size when reading. A
    // read copies the smallest of result, data size and wLength; result 0 with 6 scripted bytes
    // and wLength 4 copies and returns 4. A negative result is returned without copying.
    if (result == 0)
        result = out ? wLength : int(x.data.size());
    if (result > 0 && !out) {
        const size_t count = std::min<size_t>({size_t(result), x.data.size(), wLength});
        memcpy(data, x.data.data(), count);
        result = int(count);
    }
    // Unplugging and re-enumeration happen after this transfer's data is handled, so it succeeds
    // and only later calls see NO_DEVICE.
    if (x.unplug)
        handle->device->present = false;
    if (x.reenumerate)
        fakeusb::reenumerate();
    return result;
}

const char *LIBUSB_CALL libusb_error_name(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER: return "LIBUSB_ERROR_OTHER";
    // Codes not listed above get a fixed placeholder name.
    default: return "**UNKNOWN**";
    }
}

} // extern "C"
