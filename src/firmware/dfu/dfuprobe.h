#pragma once
// Finding the DFU interfaces of the attached devices.

#include "dfu.h"

#include <libusb.h>

inline constexpr unsigned dfuProbeTimeout = 1000; // milliseconds, standard requests of the probe

void dfuProbeDevices(libusb_context *ctx);
void dfuProbeConfiguration(libusb_device *dev, const libusb_device_descriptor *desc);
void dfuFreeDevices();

// Bytes copied into out (at most outSize), or -1 when the list holds no such descriptor.
int dfuFindDescriptor(const uint8_t *descList, int listLength, uint8_t descType, void *out,
                      int outSize);
int dfuRequestStringDescriptor(libusb_device_handle *handle, uint8_t index, uint16_t langId,
                               uint8_t *buffer, int length);
// UTF-16LE bytes without the header, or negative.
int dfuGetStringDescriptor(libusb_device_handle *handle, uint8_t index, uint8_t *out, int outSize);
// 8-bit characters written (a zero byte follows), or negative.
int dfuGetStringDescriptorAscii(libusb_device_handle *handle, uint8_t index, char *out, int outSize);
uint16_t dfuQuirks(uint16_t vendor, uint16_t product, uint16_t bcdDevice);
// The functional descriptor from its bytes as received (count of them, at most 9).
DfuFunctionalDescriptor dfuParseFunctionalDescriptor(const uint8_t *bytes, int count);
