#pragma once
// libusb's calls, answered by one simulated bootloader instead of the system's USB: what a host
// that is handed these functions in place of libusb's sees is the bootloader plugged in alone.
// Process-wide; any thread.

#include <libusb.h>

#include <memory>

namespace tilvaronsim {

class DfuseBootloader;

namespace simusb {

// The bootloader the calls reach (null: no device at all). Calls in progress keep the previous
// one alive until they return.
void attach(std::shared_ptr<DfuseBootloader> bootloader);

int init(libusb_context **ctx);
void exit(libusb_context *ctx);
ssize_t getDeviceList(libusb_context *ctx, libusb_device ***list);
void freeDeviceList(libusb_device **list, int unrefDevices);
int getDeviceDescriptor(libusb_device *dev, libusb_device_descriptor *desc);
int getConfigDescriptor(libusb_device *dev, uint8_t index, libusb_config_descriptor **config);
void freeConfigDescriptor(libusb_config_descriptor *config);
libusb_device *refDevice(libusb_device *dev);
void unrefDevice(libusb_device *dev);
uint8_t getDeviceAddress(libusb_device *dev);
uint8_t getBusNumber(libusb_device *dev);
int open(libusb_device *dev, libusb_device_handle **handle);
void close(libusb_device_handle *handle);
int claimInterface(libusb_device_handle *handle, int interface);
int releaseInterface(libusb_device_handle *handle, int interface);
int setInterfaceAltSetting(libusb_device_handle *handle, int interface, int altSetting);
int resetDevice(libusb_device_handle *handle);
int controlTransfer(libusb_device_handle *handle, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                    uint16_t wIndex, unsigned char *data, uint16_t wLength, unsigned int timeout);

} // namespace simusb
} // namespace tilvaronsim
