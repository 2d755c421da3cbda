/*
 * Presents USB serial ports and the DFU bootloader found through libudev in the terms of a Windows
 * backend. Enumeration and a netlink monitor feed the same path builders, whose results are cached
 * per sysfs path in m_comPaths and m_dfuPaths so that removals can still be named after the node
 * is gone. Port names are cached per upper-cased registry key for registryValue. Serial-port
 * records come from QSerialPortInfo and are completed from sysfs. Elevated runs go through pkexec.
 */
#include "linuxbackend.h"

#include "systemerror.h"
#include "windowscommandline.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPortInfo>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <unistd.h>

namespace platform {

namespace {

// Setup class of a USB device that a driver has claimed; given to the nodes the user may open.
constexpr Guid kUsbDeviceSetupClass{
    0x88BAE032, 0x5A81, 0x49F0, {0xBC, 0x3D, 0xA4, 0xFF, 0x13, 0x82, 0x16, 0xD6}};

// libudev returns null for an absent value; that becomes an empty array.
QByteArray text(const char *value)
{
    return value ? QByteArray(value) : QByteArray();
}

// Stores the value under a key such as "ATTRS{idVendor}". Nothing is stored when there is no
// parent or the attribute is empty after trimming.
void addParentAttribute(UdevProperties &properties, udev_device *parent, const char *attribute)
{
    if (!parent)
        return;
    const QByteArray value = text(udev_device_get_sysattr_value(parent, attribute)).trimmed();
    if (!value.isEmpty())
        properties.insert("ATTRS{" + QByteArray(attribute) + '}', value);
}

// The device's udev properties, with the USB parents' attributes for when udev's database
// (and with it ID_VENDOR_ID and the like) is missing.
UdevProperties gatherProperties(udev_device *device)
{
    UdevProperties properties;
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device))
        properties.insert(text(udev_list_entry_get_name(entry)), text(udev_list_entry_get_value(entry)));

    // The kernel's DEVNAME is relative to /dev; udev's node is the full path.
    const QByteArray node = text(udev_device_get_devnode(device));
    if (!node.isEmpty())
        properties.insert("DEVNAME", node);

    // The parents are owned by `device`.
    const char *devtype = udev_device_get_devtype(device);
    // A usb_device event describes the device itself; a tty's USB device is its nearest usb_device
    // ancestor.
    udev_device *usbDevice = (devtype && qstrcmp(devtype, "usb_device") == 0)
                                 ? device
                                 : udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    // This is null when the device has no usb_interface above it, so bInterfaceNumber is then left
    // out.
    udev_device *usbInterface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
    for (const char *attribute : {"idVendor", "idProduct", "serial", "bcdDevice"})
        addParentAttribute(properties, usbDevice, attribute);
    addParentAttribute(properties, usbInterface, "bInterfaceNumber");
    return properties;
}

// pkexec's own results: the user dismissed the authentication, or was not authorised.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// Not launched and no exit code, with the system's text for the error number.
ElevatedRun launchFailure(int errorNumber)
{
    return ElevatedRun{false, std::nullopt, systemErrorText(errorNumber)};
}

// False when no node is known. access() checks both read and write permission for the real user.
bool userMayOpen(const UdevProperties &properties)
{
    const QByteArray node = properties.value("DEVNAME");
    return !node.isEmpty() && ::access(node.constData(), R_OK | W_OK) == 0;
}

// Vendor and product stay unset when QSerialPortInfo has none. The baud-rate list is the same for
// every port.
SerialPortRecord recordOf(const QSerialPortInfo &info)
{
    SerialPortRecord record;
    record.portName = info.portName();
    record.serialNumber = info.serialNumber();
    if (info.hasVendorIdentifier())
        record.vendorIdentifier = info.vendorIdentifier();
    if (info.hasProductIdentifier())
        record.productIdentifier = info.productIdentifier();
    record.description = info.description();
    record.manufacturer = info.manufacturer();
    record.standardBaudRates = QSerialPortInfo::standardBaudRates();
    record.systemLocation = info.systemLocation();
    return record;
}

} // namespace

// When udev_new fails, no monitor is started and forEachDevice visits nothing, so every query
// returns empty results.
LinuxBackend::LinuxBackend(QObject *parent) : Backend(parent), m_udev(udev_new())
{
    if (!m_udev) {
        qWarning() << "udev unavailable: no USB devices will be found";
        return;
    }
    startMonitor();
}

LinuxBackend::~LinuxBackend() = default;

void LinuxBackend::startMonitor()
{
    // Without udevd (containers) only the kernel announces devices; the properties udev would
    // add are then read from sysfs (gatherProperties).
    const char *source = QFileInfo::exists(QStringLiteral("/run/udev/control")) ? "udev" : "kernel";
    // Only tty devices and whole USB devices are announced. If any step fails, the monitor is
    // dropped and no notifier is created.
    m_monitor.reset(udev_monitor_new_from_netlink(m_udev.get(), source));
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "tty", nullptr) < 0
        || udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "usb", "usb_device") < 0
        || udev_monitor_enable_receiving(m_monitor.get()) < 0) {
        qWarning() << "udev monitor unavailable: device arrival and removal will not be noticed";
        m_monitor.reset();
        return;
    }
    // The notifier is parented to the backend, so it goes away with it.
    m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor.get()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LinuxBackend::onMonitorReadable);
}

// The loop ends when receive returns null, which means no event is waiting.
void LinuxBackend::onMonitorReadable()
{
    // The monitor's socket does not block: take every event that is waiting.
    while (udev::Device device{udev_monitor_receive_device(m_monitor.get())}) {
        const QByteArray action = text(udev_device_get_action(device.get()));
        const bool added = action == "add";
        // Actions other than add and remove, such as change or bind, are ignored.
        if (!added && action != "remove")
            continue;
        const QByteArray subsystem = text(udev_device_get_subsystem(device.get()));
        if (subsystem == "tty")
            onTtyEvent(device.get(), added);
        else if (subsystem == "usb")
            onUsbDeviceEvent(device.get(), added);
    }
}

// A removal is found by syspath, because the node's properties are gone by then. Only ttys that
// rememberTty accepted are reported.
void LinuxBackend::onTtyEvent(udev_device *device, bool added)
{
    const QByteArray syspath = text(udev_device_get_syspath(device));
    if (added) {
        // An "add" for a tty already known repeats it (udevadm trigger): announced once.
        if (m_comPaths.contains(syspath))
            return;
        const QString path = rememberTty(device);
        if (!path.isEmpty())
            reportArrival(kComPortInterfaceClass, path);
        return;
    }
    // take() drops the entry, so a second remove reports nothing.
    const QString path = m_comPaths.take(syspath);
    if (!path.isEmpty())
        reportRemoval(kComPortInterfaceClass, path);
}

void LinuxBackend::onUsbDeviceEvent(udev_device *device, bool added)
{
    const QByteArray syspath = text(udev_device_get_syspath(device));
    if (added) {
        const UdevProperties properties = gatherProperties(device);
        // Whether the user may open the device is decided once, at arrival.
        const auto path = dfuInterfacePathOfUsbDevice(properties, userMayOpen(properties));
        // A repeated add for a known device reports nothing new.
        if (path && !m_dfuPaths.contains(syspath)) {
            m_dfuPaths.insert(syspath, *path);
            reportArrival(kDfuInterfaceClass, *path);
        }
    } else if (const QString path = m_dfuPaths.take(syspath); !path.isEmpty()) {
        reportRemoval(kDfuInterfaceClass, path);
    }
    // Every added or removed USB device reports a node change, including devices that are not DFU
    // devices.
    reportNodesChanged();
}

// When creating the enumeration, adding a match, or scanning fails, a warning is logged and
// nothing is visited. Devices that vanish between the scan and their lookup are skipped.
void LinuxBackend::forEachDevice(const char *subsystem, const char *devtype,
                                 const std::function<void(udev_device *)> &visit) const
{
    if (!m_udev)
        return;
    udev::Enumerate enumerate{udev_enumerate_new(m_udev.get())};
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), subsystem) < 0
        || (devtype && udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", devtype) < 0)
        || udev_enumerate_scan_devices(enumerate.get()) < 0) {
        qWarning() << "udev enumeration of" << subsystem << "failed";
        return;
    }
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        udev::Device device{udev_device_new_from_syspath(m_udev.get(), udev_list_entry_get_name(entry))};
        if (device)
            visit(device.get());
    }
}

// Non-USB ttys give an empty path and leave both caches untouched. The key is upper-cased to match
// the lookup in registryValue.
QString LinuxBackend::rememberTty(udev_device *device)
{
    const UdevProperties properties = gatherProperties(device);
    const auto usb = usbInstanceOfTty(properties);
    if (!usb)
        return {};
    const QString path = usb->interfacePath(kComPortInterfaceClass);
    m_comPaths.insert(text(udev_device_get_syspath(device)), path);
    m_portNames.insert(usb->deviceParametersKey().toUpper(), portNameOfTty(properties));
    return path;
}

// Enumerating also fills the caches, so removals of these devices can be named later. Classes
// other than the two handled here give an empty list.
QStringList LinuxBackend::presentInterfacePaths(const Guid &interfaceClass)
{
    QStringList paths;
    if (interfaceClass == kComPortInterfaceClass) {
        forEachDevice("tty", nullptr, [&](udev_device *device) {
            const QString path = rememberTty(device);
            if (!path.isEmpty())
                paths.append(path);
        });
    } else if (interfaceClass == kDfuInterfaceClass) {
        forEachDevice("usb", "usb_device", [&](udev_device *device) {
            const UdevProperties properties = gatherProperties(device);
            if (const auto path = dfuInterfacePathOfUsbDevice(properties, userMayOpen(properties))) {
                m_dfuPaths.insert(text(udev_device_get_syspath(device)), *path);
                paths.append(*path);
            }
        });
    }
    return paths;
}

// Only "PortName" is answered, in any letter case; any other value name gives an empty string.
QString LinuxBackend::registryValue(const QString &keyPath, const QString &valueName)
{
    if (valueName.compare(QLatin1String("PortName"), Qt::CaseInsensitive) != 0)
        return {};
    // Registry keys ignore letter case.
    const QString key = keyPath.toUpper();
    // An unknown key triggers one rescan of all ttys. If the key is still missing afterwards, the
    // result is an empty string.
    if (!m_portNames.contains(key))
        forEachDevice("tty", nullptr, [this](udev_device *device) { rememberTty(device); });
    return m_portNames.value(key);
}

QList<SerialPortRecord> LinuxBackend::serialPorts()
{
    QList<SerialPortRecord> records;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        SerialPortRecord record = recordOf(info);
        completeFromSysfs(record);
        records.append(record);
    }
    return records;
}

void LinuxBackend::completeFromSysfs(SerialPortRecord &record) const
{
    // QSerialPortInfo reads these from udev's database only; without udevd it has none of them.
    if (!m_udev || (!record.serialNumber.isEmpty() && record.vendorIdentifier && record.productIdentifier))
        return;
    // The port name is used as the tty's sysfs name.
    const udev::Device device{
        udev_device_new_from_subsystem_sysname(m_udev.get(), "tty", record.portName.toLocal8Bit().constData())};
    if (!device)
        return;
    const auto identity = usbSerialIdentityOfTty(gatherProperties(device.get()));
    if (!identity)
        return;
    if (record.serialNumber.isEmpty())
        record.serialNumber = identity->serialNumber;
    // Vendor and product are replaced together, so both come from the same device.
    if (!record.vendorIdentifier || !record.productIdentifier) {
        record.vendorIdentifier = identity->vendorId;
        record.productIdentifier = identity->productId;
    }
}

QList<PresentDevice> LinuxBackend::presentDevices()
{
    QList<PresentDevice> devices;
    // Devices without a hardware ID are left out.
    forEachDevice("usb", "usb_device", [&](udev_device *device) {
        const UdevProperties properties = gatherProperties(device);
        const auto hardwareId = hardwareIdOfUsbDevice(properties);
        if (!hardwareId)
            return;
        PresentDevice present;
        present.hardwareIds.append(*hardwareId);
        // The first ID without its revision becomes the second, less specific ID. For example,
        // "USB\VID_0483&PID_DF11&REV_2200" also yields "USB\VID_0483&PID_DF11".
        const qsizetype revision = hardwareId->indexOf(QLatin1String("&REV_"));
        if (revision > 0)
            present.hardwareIds.append(hardwareId->left(revision));
        // A setup class is given only when the user may open the node.
        if (userMayOpen(properties))
            present.classGuid = kUsbDeviceSetupClass;
        devices.append(present);
    });
    return devices;
}

// The owner window is not used. The call blocks until the program ends, with no timeout.
ElevatedRun LinuxBackend::runElevated(WindowHandle, const QString &program, const QString &parameters)
{
    // polkit's agent shows its own prompt; it has no owner window.
    const QString executable = QStandardPaths::findExecutable(program);
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    // A missing program or a missing pkexec is reported as ENOENT, not launched.
    if (executable.isEmpty() || pkexec.isEmpty())
        return launchFailure(ENOENT);

    QProcess process;
    // The child's output goes to this process's own stdout and stderr.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(pkexec, QStringList{executable} + splitWindowsCommandLine(parameters));
    if (!process.waitForStarted(-1))
        return ElevatedRun{false, std::nullopt, process.errorString()};
    process.waitForFinished(-1);
    // A crashed child counts as launched but has no exit code.
    if (process.exitStatus() != QProcess::NormalExit)
        return ElevatedRun{true, std::nullopt, QString()};
    // Elevation refused is a launch failure, as it is for the system's own prompt.
    if (process.exitCode() == kPkexecDismissed)
        return launchFailure(ECANCELED);
    if (process.exitCode() == kPkexecNotAuthorized)
        return launchFailure(EACCES);
    return ElevatedRun{true, process.exitCode(), QString()};
}

} // namespace platform
