#pragma once

#include "backend.h"
#include "udevhandles.h"
#include "usbinstance.h"

#include <QHash>

#include <functional>

class QSocketNotifier;

namespace platform {

// The system's own devices through libudev: USB ttys as COM-port interfaces, the STM32
// bootloader (0483:DF11) as the DFU interface when the user may open it, arrivals and removals
// from a udev monitor, the port names of the USB ttys as the registry's "PortName".
class LinuxBackend : public Backend
{
    Q_OBJECT

public:
    explicit LinuxBackend(QObject *parent = nullptr);
    ~LinuxBackend() override;

    QStringList presentInterfacePaths(const Guid &interfaceClass) override;
    QString registryValue(const QString &keyPath, const QString &valueName) override;
    QList<SerialPortRecord> serialPorts() override;
    QList<PresentDevice> presentDevices() override;
    ElevatedRun runElevated(WindowHandle owner, const QString &program, const QString &parameters) override;

private:
    void startMonitor();
    void onMonitorReadable();
    void onTtyEvent(udev_device *device, bool added);
    void onUsbDeviceEvent(udev_device *device, bool added);

    // Calls `visit` with every device of the subsystem (and devtype, when given) present now.
    void forEachDevice(const char *subsystem, const char *devtype,
                       const std::function<void(udev_device *)> &visit) const;
    // The COM-port path of a USB tty, remembered with its port name; empty for other ttys.
    QString rememberTty(udev_device *device);
    // Fills the serial number, vendor and product QSerialPortInfo left empty from sysfs.
    void completeFromSysfs(SerialPortRecord &record) const;

    udev::Context m_udev;
    udev::Monitor m_monitor;
    QSocketNotifier *m_notifier = nullptr;
    // Paths reported per device (syspath), so removals are named even when the node is gone.
    QHash<QByteArray, QString> m_comPaths;
    QHash<QByteArray, QString> m_dfuPaths;
    // "PortName" per upper-cased key; entries outlive their device, as registry keys do.
    QHash<QString, QString> m_portNames;
};

} // namespace platform
