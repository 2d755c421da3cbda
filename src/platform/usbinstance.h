#pragma once

#include "guid.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// How a USB device node seen by udev is named in the Windows form the device link works with.
// Pure functions of recorded udev properties, so they are tested without hardware.
namespace platform {

// udev properties of one device (ID_VENDOR_ID, DEVNAME, ...). Where udev's database is missing
// (no udevd), the gatherer adds the USB parent's sysfs attributes as "ATTRS{idVendor}",
// "ATTRS{idProduct}", "ATTRS{serial}", "ATTRS{bcdDevice}" and "ATTRS{bInterfaceNumber}".
using UdevProperties = QMap<QByteArray, QByteArray>;

// A USB device instance: "USB\VID_0483&PID_5740\KYR.TILVARON_V1".
struct UsbInstance
{
    quint16 vendorId = 0;
    quint16 productId = 0;
    // Interface of a composite device; only interfaces other than the first are named.
    std::optional<quint8> interfaceNumber;
    // The serial number, or a name made from the device node when the device has none.
    QString instance;

    QString instanceId() const;
    // "\\?\USB#VID_0483&PID_5740#KYR.TILVARON_V1#{86E0D1E0-8089-11D0-9CE4-08003E301F73}"
    QString interfacePath(const Guid &interfaceClass) const;
    // "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\...\Device Parameters"
    QString deviceParametersKey() const;

    friend bool operator==(const UsbInstance &, const UsbInstance &) = default;
};

// Registry root under which every device instance has its key.
inline constexpr char kEnumRegistryRoot[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum";

// The USB instance of a tty; nothing for a tty that is not on USB or whose USB identity is
// unreadable (bad or missing vendor/product).
std::optional<UsbInstance> usbInstanceOfTty(const UdevProperties &properties);
// The USB instance of a usb_device node (no interface number).
std::optional<UsbInstance> usbInstanceOfUsbDevice(const UdevProperties &properties);

// The USB identity of a tty as the device search matches it: serial number (as the device gives
// it, empty when it has none), vendor and product; nothing when vendor or product is unreadable.
struct UsbSerialIdentity
{
    QString serialNumber;
    quint16 vendorId = 0;
    quint16 productId = 0;
};
std::optional<UsbSerialIdentity> usbSerialIdentityOfTty(const UdevProperties &properties);

// The tty's port name as QSerialPortInfo gives it ("ttyACM0" for /dev/ttyACM0); empty without
// DEVNAME.
QString portNameOfTty(const UdevProperties &properties);

// The STM32 system bootloader that firmware downloads go to.
inline constexpr quint16 kDfuBootloaderVendorId = 0x0483;
inline constexpr quint16 kDfuBootloaderProductId = 0xDF11;

// The DFU-interface path of a usb_device node: only the bootloader, and only when the user may
// open its node (on this system access takes the place of an installed driver).
std::optional<QString> dfuInterfacePathOfUsbDevice(const UdevProperties &properties, bool accessible);

// "USB\VID_0483&PID_DF11&REV_2200" of a usb_device node; nothing when unreadable.
std::optional<QString> hardwareIdOfUsbDevice(const UdevProperties &properties);

} // namespace platform
