#pragma once
// A scripted stand-in for libusb 1.0: exactly the calls the download engine makes. Devices are
// described as data; standard GET_DESCRIPTOR requests are answered from each device's table;
// every other control transfer must match the next exchange of the script, setup fields and
// data byte for byte. Buffers handed to the engine have their exact sizes, so a read past a
// descriptor's end shows under AddressSanitizer.

#include <libusb.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fakeusb {

using Bytes = std::vector<uint8_t>;

struct AltSetting {
    uint8_t bInterfaceNumber = 0;
    uint8_t bAlternateSetting = 0;
    uint8_t bInterfaceClass = 0xFE;
    uint8_t bInterfaceSubClass = 0x01;
    uint8_t bInterfaceProtocol = 0x02;
    uint8_t iInterface = 0;
    Bytes extra;
};

struct Config {
    uint8_t bConfigurationValue = 1;
    Bytes extra;
    std::vector<std::vector<AltSetting>> interfaces; // per interface its alternate settings
    int getResult = 0; // libusb_get_config_descriptor
};

// The answer to a standard GET_DESCRIPTOR: bytes, or a libusb error when negative.
struct Reply {
    Bytes bytes;
    int error = 0;
};

struct Device {
    uint16_t idVendor = 0x0483;
    uint16_t idProduct = 0xDF11;
    uint16_t bcdDevice = 0x2200;
    uint8_t bMaxPacketSize0 = 64;
    uint8_t iSerialNumber = 0;
    uint8_t busNumber = 1;
    uint8_t deviceAddress = 5;
    std::vector<Config> configs;
    std::map<std::pair<uint16_t, uint16_t>, Reply> descriptors; // (wValue, wIndex)
    int descriptorResult = 0; // libusb_get_device_descriptor
    int openResult = 0;
    int claimResult = 0;
    int altSettingResult = 0;
    int resetResult = 0;
};

// One expected class request. For a device-to-host request `data` is the answer; for
// host-to-device it is what the engine must send.
struct Exchange {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    Bytes data;
    int result = 0;           // 0: the full length; > 0: that count; < 0: that error
    unsigned timeout = 5000;  // milliseconds the engine must pass
    bool unplug = false;      // after it the device is gone (later transfers: NO_DEVICE)
    bool reenumerate = false; // after it the devices given to plugAfterReenumeration appear
};

// Clears everything: devices, script, logs, results.
void reset();
// Adds a device; returns its index.
int plug(const Device &device);
// Devices that replace all present ones at the next re-enumeration (a reset that reports
// NOT_FOUND, or an exchange with `reenumerate`).
void plugAfterReenumeration(const Device &device);
void setScript(std::vector<Exchange> script);
void setInitResult(int result);
void setDeviceListResult(int result);
// A reset of any device re-enumerates and answers NOT_FOUND.
void setResetReenumerates(bool on);

// What happened.
const std::vector<std::string> &calls();      // open, claim, altsetting, release, reset, close
const std::vector<std::string> &mismatches(); // script deviations
size_t exchangesDone();
size_t exchangesTotal();
std::vector<std::string> descriptorRequests(); // "wValue wIndex wLength timeout", hex
// References, open handles and live configuration descriptors not given back.
int leakedReferences();
int openHandles();
int liveConfigDescriptors();
bool contextAlive();

// Descriptor builders.
Bytes stringDescriptor(const std::u16string &text);
Bytes languageIds(uint16_t langId = 0x0409);
Bytes functionalDescriptor(uint8_t bmAttributes, uint16_t wTransferSize, uint16_t bcdDFUVersion,
                           uint16_t wDetachTimeOut = 255);

} // namespace fakeusb
