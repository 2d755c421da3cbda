/*
 * Implements libusb's functions against one process-wide simulated bootloader, so a host handed
 * these functions sees only that bootloader, on bus 1 at address 7. The opaque libusb pointers are
 * really SimContext, SimDevice and SimHandle objects, cast back and forth. attach stores the
 * current bootloader in a mutex-guarded Bus. Each device listing copies that shared pointer into a
 * new reference-counted SimDevice, and open wraps the device in a SimHandle that holds a reference
 * until close. Later calls consult the bootloader the device was listed with, so attaching another
 * one affects only later listings.
 */
#include "simusb.h"

#include "dfusebootloader.h"
#include "usbmemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tilvaronsim::simusb {

namespace {

// libusb keeps its records opaque: the host only passes the pointers back. Own names, so that
// nothing clashes with another stand-in linked into the same program.
struct SimContext {
    int unused = 0;
};
// references starts at 1 for the listing that created the device; open adds one per handle and
// close removes it, and the object is deleted when the count reaches zero. It is atomic because
// calls may come from any thread.
struct SimDevice {
    std::shared_ptr<DfuseBootloader> bootloader;
    std::atomic_int references{1};
};
struct SimHandle {
    SimDevice *device;
};

// These casts are valid only for pointers that these functions produced themselves.
SimDevice *sim(libusb_device *dev)
{
    return reinterpret_cast<SimDevice *>(dev);
}

SimHandle *sim(libusb_device_handle *handle)
{
    return reinterpret_cast<SimHandle *>(handle);
}

libusb_device *usb(SimDevice *dev)
{
    return reinterpret_cast<libusb_device *>(dev);
}

constexpr uint8_t kBusNumber = 1;
constexpr uint8_t kDeviceAddress = 7;

// Only the bootloader pointer needs the lock; the context is just an object whose address init
// hands out.
struct Bus {
    std::mutex mutex; //!< Protects bootloader
    std::shared_ptr<DfuseBootloader> bootloader;
    SimContext context;
};

Bus &bus()
{
    // As a function-local static it is built on first use, whichever thread gets there first.
    static Bus b;
    return b;
}

// The pointer is returned by value, so the caller keeps that bootloader alive after the lock is
// released, even if attach replaces it.
std::shared_ptr<DfuseBootloader> attached()
{
    std::lock_guard lock(bus().mutex);
    return bus().bootloader;
}

// When a device's bootloader reports itself absent, open and the handle calls answer NO_DEVICE,
// while the device object stays valid.
bool present(SimDevice *dev)
{
    return dev->bootloader && dev->bootloader->isPresent();
}

} // namespace

void attach(std::shared_ptr<DfuseBootloader> bootloader)
{
    std::lock_guard lock(bus().mutex);
    bus().bootloader = std::move(bootloader);
}

// Every context is the same Bus member, so exit has nothing to release.
int init(libusb_context **ctx)
{
    *ctx = reinterpret_cast<libusb_context *>(&bus().context);
    return 0;
}

void exit(libusb_context *) {}

ssize_t getDeviceList(libusb_context *, libusb_device ***list)
{
    // There are two slots: the second always stays null and ends the list. With no present
    // bootloader the first slot stays null too, and the count is 0.
    auto **array = static_cast<libusb_device **>(calloc(2, sizeof(libusb_device *)));
    const std::shared_ptr<DfuseBootloader> bootloader = attached();
    ssize_t count = 0;
    if (bootloader && bootloader->isPresent()) {
        // One device object per listing: it keeps its bootloader while the host holds it.
        array[0] = usb(new SimDevice{bootloader});
        count = 1;
    }
    *list = array;
    return count;
}

// unrefDevice is passed in so that the listing's references are dropped through the same count
// that handles use.
void freeDeviceList(libusb_device **list, int unrefDevices)
{
    usbmemory::freeDeviceList(list, unrefDevices, unrefDevice);
}

// Every device gets the same answer: the bootloader's identifiers and string indices, USB 2.0, and
// one configuration.
int getDeviceDescriptor(libusb_device *, libusb_device_descriptor *desc)
{
    memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = DfuseBootloader::kMaxPacketSize0;
    desc->idVendor = DfuseBootloader::kVendorId;
    desc->idProduct = DfuseBootloader::kProductId;
    desc->bcdDevice = DfuseBootloader::kBcdDevice;
    desc->iManufacturer = DfuseBootloader::Manufacturer;
    desc->iProduct = DfuseBootloader::Product;
    desc->iSerialNumber = DfuseBootloader::Serial;
    desc->bNumConfigurations = 1;
    return 0;
}

// Only configuration index 0 exists. Every part is allocated with calloc and belongs to the caller
// until freeConfigDescriptor. Each alternate setting of the single interface gets its own copy of
// the DFU functional descriptor as extra bytes.
int getConfigDescriptor(libusb_device *, uint8_t index, libusb_config_descriptor **config)
{
    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    const QByteArray functional = DfuseBootloader::functionalDescriptor();
    auto *alts = static_cast<libusb_interface_descriptor *>(
        calloc(DfuseBootloader::kAltSettings, sizeof(libusb_interface_descriptor)));
    for (int a = 0; a < DfuseBootloader::kAltSettings; ++a) {
        libusb_interface_descriptor &d = alts[a];
        d.bLength = LIBUSB_DT_INTERFACE_SIZE;
        d.bDescriptorType = LIBUSB_DT_INTERFACE;
        d.bInterfaceNumber = DfuseBootloader::kInterfaceNumber;
        d.bAlternateSetting = uint8_t(a);
        // Class 0xFE, subclass 0x01 and protocol 0x02 mark the interface as DFU in DFU mode.
        d.bInterfaceClass = 0xFE;
        d.bInterfaceSubClass = 0x01;
        d.bInterfaceProtocol = 0x02;
        // String indices run upward from FirstAltSetting, one per alternate setting.
        d.iInterface = uint8_t(DfuseBootloader::FirstAltSetting + a);
        d.extra = usbmemory::copyExtra(functional.constData(), size_t(functional.size()));
        d.extra_length = int(functional.size());
    }
    auto *interface = static_cast<libusb_interface *>(calloc(1, sizeof(libusb_interface)));
    interface->altsetting = alts;
    interface->num_altsetting = DfuseBootloader::kAltSettings;
    auto *cfg = static_cast<libusb_config_descriptor *>(calloc(1, sizeof(libusb_config_descriptor)));
    cfg->bLength = LIBUSB_DT_CONFIG_SIZE;
    cfg->bDescriptorType = LIBUSB_DT_CONFIG;
    cfg->bNumInterfaces = 1;
    cfg->bConfigurationValue = 1;
    cfg->interface = interface;
    *config = cfg;
    return 0;
}

void freeConfigDescriptor(libusb_config_descriptor *config)
{
    usbmemory::freeConfigDescriptor(config);
}

libusb_device *refDevice(libusb_device *dev)
{
    ++sim(dev)->references;
    return dev;
}

void unrefDevice(libusb_device *dev)
{
    if (--sim(dev)->references == 0)
        delete sim(dev);
}

uint8_t getDeviceAddress(libusb_device *)
{
    return kDeviceAddress;
}

uint8_t getBusNumber(libusb_device *)
{
    return kBusNumber;
}

// The handle holds its own device reference, so the SimDevice outlives freeDeviceList while the
// handle is open.
int open(libusb_device *dev, libusb_device_handle **handle)
{
    if (!present(sim(dev)))
        return LIBUSB_ERROR_NO_DEVICE;
    refDevice(dev);
    *handle = reinterpret_cast<libusb_device_handle *>(new SimHandle{sim(dev)});
    return 0;
}

void close(libusb_device_handle *handle)
{
    if (!handle)
        return;
    unrefDevice(usb(sim(handle)->device));
    delete sim(handle);
}

int claimInterface(libusb_device_handle *handle, int interface)
{
    if (!present(sim(handle)->device))
        return LIBUSB_ERROR_NO_DEVICE;
    return interface == DfuseBootloader::kInterfaceNumber ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int releaseInterface(libusb_device_handle *handle, int)
{
    return present(sim(handle)->device) ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int setInterfaceAltSetting(libusb_device_handle *handle, int interface, int altSetting)
{
    if (!present(sim(handle)->device))
        return LIBUSB_ERROR_NO_DEVICE;
    // The interface and alternate setting have to match the configuration descriptor built above.
    return interface == DfuseBootloader::kInterfaceNumber && altSetting >= 0
                   && altSetting < DfuseBootloader::kAltSettings
               ? 0
               : LIBUSB_ERROR_NOT_FOUND;
}

int resetDevice(libusb_device_handle *handle)
{
    return present(sim(handle)->device) ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int controlTransfer(libusb_device_handle *handle, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                    uint16_t wIndex, unsigned char *data, uint16_t wLength, unsigned int)
{
    // The request is forwarded without a presence check. The bootloader answers it itself, and its
    // return value goes back to the host unchanged.
    const std::shared_ptr<DfuseBootloader> &bootloader = sim(handle)->device->bootloader;
    if (!bootloader)
        return LIBUSB_ERROR_NO_DEVICE;
    return bootloader->controlTransfer(bmRequestType, bRequest, wValue, wIndex, data, wLength);
}

} // namespace tilvaronsim::simusb
