/*
 * Derives from a udev device's property map the identity that devices are compared by: vendor and
 * product ids, plus an instance name taken from the serial number or a fallback. UsbInstance turns
 * these into an instance id, an interface path and a registry key path. Each value is looked up
 * under a udev database key first and an ATTRS key second; for a usb_device, the kernel's PRODUCT
 * value can also supply the ids. Serial numbers and fallbacks pass through instanceFromSerial, so
 * each stays a single path component. A device without parseable ids gives no result.
 */
#include "usbinstance.h"

#include "devicemessages.h"
#include "hextext.h"

#include <QStringList>

namespace platform {

namespace {

constexpr qsizetype kMaxInstanceLength = 128;

QString property(const UdevProperties &properties, const char *key)
{
    // Trimmed, so a value of only white space counts as absent in firstProperty.
    return QString::fromUtf8(properties.value(QByteArray(key))).trimmed();
}

// The first of the keys that is present and not empty.
QString firstProperty(const UdevProperties &properties, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QString value = property(properties, key);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

std::optional<quint16> parseWord(QStringView text)
{
    // More than four hex digits cannot fit 16 bits: "0483" gives 0x0483, while "10483" is
    // rejected.
    if (text.size() > 4)
        return std::nullopt;
    const auto value = parseHexDigits(text);
    if (!value)
        return std::nullopt;
    return quint16(*value);
}

// Serial numbers become one component of a path and of a registry key: characters that would
// split or escape it, and anything outside printable ASCII, become '_'.
QString instanceFromSerial(const QString &serial)
{
    // Truncated to 128 characters before replacement; for example, "AB 12/x" becomes "AB_12_x".
    QString instance = serial.left(kMaxInstanceLength);
    for (QChar &c : instance) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u >= 0x7F || u == u'#' || u == u'\\' || u == u'/' || u == u',')
            c = QLatin1Char('_');
    }
    return instance;
}

QString hex4(quint16 value)
{
    // Zero-padded to four capital hex digits: 0x483 gives "0483".
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

struct VendorProduct
{
    quint16 vendorId;
    quint16 productId;
};

std::optional<VendorProduct> vendorProduct(const UdevProperties &properties, bool readKernelProduct)
{
    QString vendor = firstProperty(properties, {"ID_VENDOR_ID", "ATTRS{idVendor}"});
    QString product = firstProperty(properties, {"ID_MODEL_ID", "ATTRS{idProduct}"});
    // Only for a usb_device, and only if either id is missing; both are then taken together from
    // PRODUCT. For example, "483/df11/2200" gives vendor "483" and product "df11", which parseWord
    // accepts unpadded.
    if (readKernelProduct && (vendor.isEmpty() || product.isEmpty())) {
        // The kernel's own "vid/pid/bcdDevice" of a usb_device, in hexadecimal without padding.
        const QStringList fields = property(properties, "PRODUCT").split(QLatin1Char('/'));
        if (fields.size() == 3) {
            vendor = fields[0];
            product = fields[1];
        }
    }
    const auto vid = parseWord(vendor);
    const auto pid = parseWord(product);
    if (!vid || !pid)
        return std::nullopt;
    return VendorProduct{*vid, *pid};
}

} // namespace

QString UsbInstance::instanceId() const
{
    // Example: ids 0x0483 and 0x5740, interface 2 and instance "X" give
    // USB\VID_0483&PID_5740&MI_02\X; without an interface number, the &MI_ part is left out.
    QString id = QStringLiteral("USB\\VID_%1&PID_%2").arg(hex4(vendorId), hex4(productId));
    if (interfaceNumber)
        id += QStringLiteral("&MI_%1").arg(*interfaceNumber, 2, 16, QLatin1Char('0')).toUpper();
    return id + QLatin1Char('\\') + instance;
}

QString UsbInstance::interfacePath(const Guid &interfaceClass) const
{
    QString path = instanceId();
    // Backslashes become '#', so the id example gives \\?\USB#VID_0483&PID_5740&MI_02#X# followed
    // by the class's text.
    path.replace(QLatin1Char('\\'), QLatin1Char('#'));
    return QStringLiteral("\\\\?\\") + path + QLatin1Char('#') + interfaceClass.toString();
}

QString UsbInstance::deviceParametersKey() const
{
    // SimBackend::registryValue compares key paths against this one without case.
    return QLatin1String(kEnumRegistryRoot) + QLatin1Char('\\') + instanceId()
           + QStringLiteral("\\Device Parameters");
}

std::optional<UsbSerialIdentity> usbSerialIdentityOfTty(const UdevProperties &properties)
{
    const auto ids = vendorProduct(properties, false);
    if (!ids)
        return std::nullopt;
    // The serial may be empty here; only the ids are required.
    return UsbSerialIdentity{firstProperty(properties, {"ID_SERIAL_SHORT", "ATTRS{serial}"}), ids->vendorId,
                             ids->productId};
}

std::optional<UsbInstance> usbInstanceOfTty(const UdevProperties &properties)
{
    const auto ids = vendorProduct(properties, false);
    if (!ids)
        return std::nullopt;

    UsbInstance usb;
    usb.vendorId = ids->vendorId;
    usb.productId = ids->productId;

    const QString interface = firstProperty(properties, {"ID_USB_INTERFACE_NUM", "ATTRS{bInterfaceNumber}"});
    // At most two hex digits are accepted. Interface 0 is left unset, so the first interface
    // carries no &MI_ part.
    const auto number = interface.size() <= 2 ? parseHexDigits(interface) : std::nullopt;
    if (number && *number != 0)
        usb.interfaceNumber = quint8(*number);

    const QString serial = firstProperty(properties, {"ID_SERIAL_SHORT", "ATTRS{serial}"});
    if (!serial.isEmpty()) {
        usb.instance = instanceFromSerial(serial);
    } else {
        const QString port = portNameOfTty(properties);
        if (port.isEmpty())
            return std::nullopt;
        // Without a serial, the port name stands in: ttyACM0 gives "0&ttyACM0". Without a port
        // name there is no instance.
        usb.instance = QStringLiteral("0&") + instanceFromSerial(port);
    }
    return usb;
}

std::optional<UsbInstance> usbInstanceOfUsbDevice(const UdevProperties &properties)
{
    const auto ids = vendorProduct(properties, true);
    if (!ids)
        return std::nullopt;

    UsbInstance usb;
    usb.vendorId = ids->vendorId;
    usb.productId = ids->productId;

    const QString serial = firstProperty(properties, {"ID_SERIAL_SHORT", "ATTRS{serial}"});
    if (!serial.isEmpty()) {
        usb.instance = instanceFromSerial(serial);
    } else {
        const QString bus = property(properties, "BUSNUM");
        const QString device = property(properties, "DEVNUM");
        if (bus.isEmpty() || device.isEmpty())
            return std::nullopt;
        // Bus and device numbers stand in for a missing serial: BUSNUM "001" and DEVNUM "005" give
        // "0&001&005". The '&' is kept, since instanceFromSerial does not replace it.
        usb.instance = instanceFromSerial(QStringLiteral("0&%1&%2").arg(bus, device));
    }
    return usb;
}

std::optional<QString> dfuInterfacePathOfUsbDevice(const UdevProperties &properties, bool accessible)
{
    const auto usb = usbInstanceOfUsbDevice(properties);
    // Requires an accessible device with the bootloader's vendor and product ids; anything else
    // gives no path.
    if (!accessible || !usb || usb->vendorId != kDfuBootloaderVendorId
        || usb->productId != kDfuBootloaderProductId)
        return std::nullopt;
    return usb->interfacePath(kDfuInterfaceClass);
}

QString portNameOfTty(const UdevProperties &properties)
{
    const QString node = property(properties, "DEVNAME");
    const QLatin1String devPrefix("/dev/");
    // "/dev/ttyACM0" gives "ttyACM0"; a node outside /dev/ is returned unchanged.
    return node.startsWith(devPrefix) ? node.mid(devPrefix.size()) : node;
}

std::optional<QString> hardwareIdOfUsbDevice(const UdevProperties &properties)
{
    const auto ids = vendorProduct(properties, true);
    if (!ids)
        return std::nullopt;
    QString id = QStringLiteral("USB\\VID_%1&PID_%2").arg(hex4(ids->vendorId), hex4(ids->productId));

    QString revision = firstProperty(properties, {"ID_REVISION", "ATTRS{bcdDevice}"});
    if (revision.isEmpty()) {
        // Falls back to PRODUCT's third field, so "483/df11/2200" gives revision "2200".
        const QStringList fields = property(properties, "PRODUCT").split(QLatin1Char('/'));
        if (fields.size() == 3)
            revision = fields[2];
    }
    // A revision that does not parse leaves the id without its &REV_ part.
    if (const auto rev = parseWord(revision))
        id += QStringLiteral("&REV_") + hex4(*rev);
    return id;
}

} // namespace platform
