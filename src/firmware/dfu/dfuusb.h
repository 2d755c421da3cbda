#pragma once
// The libusb calls of the download engine, reached through one replaceable table: the real
// libusb by default, a simulated bootloader when the sim platform installs its own. The engine
// itself stays the same either way.

#include <libusb.h>

#include <cstdint>

struct DfuUsbCalls {
    int (*init)(libusb_context **ctx);
    void (*exit)(libusb_context *ctx);
    ssize_t (*get_device_list)(libusb_context *ctx, libusb_device ***list);
    void (*free_device_list)(libusb_device **list, int unrefDevices);
    int (*get_device_descriptor)(libusb_device *dev, libusb_device_descriptor *desc);
    int (*get_config_descriptor)(libusb_device *dev, uint8_t index, libusb_config_descriptor **config);
    void (*free_config_descriptor)(libusb_config_descriptor *config);
    libusb_device *(*ref_device)(libusb_device *dev);
    void (*unref_device)(libusb_device *dev);
    uint8_t (*get_device_address)(libusb_device *dev);
    uint8_t (*get_bus_number)(libusb_device *dev);
    int (*open)(libusb_device *dev, libusb_device_handle **handle);
    void (*close)(libusb_device_handle *handle);
    int (*claim_interface)(libusb_device_handle *handle, int interface);
    int (*release_interface)(libusb_device_handle *handle, int interface);
    int (*set_interface_alt_setting)(libusb_device_handle *handle, int interface, int altSetting);
    int (*reset_device)(libusb_device_handle *handle);
    int (*control_transfer)(libusb_device_handle *handle, uint8_t bmRequestType, uint8_t bRequest,
                            uint16_t wValue, uint16_t wIndex, unsigned char *data, uint16_t wLength,
                            unsigned int timeout);
};

// libusb itself (or whatever the executable links under libusb's names).
extern const DfuUsbCalls dfuLibusbCalls;

// The calls of the next download. Set before a download starts, never while one runs.
extern const DfuUsbCalls *dfuUsb;
