#pragma once

#include "devicemessages.h"
#include "elevatedrun.h"
#include "notificationrouter.h"
#include "presentdevice.h"
#include "serialportrecord.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace platform {

// The source of every system operation the device link needs: device notifications, present
// device interfaces, the registry's port names and the serial-port list. One backend serves the
// process, on the GUI thread only; backends deliver device messages through the application's
// native event filters.
class Backend : public QObject
{
    Q_OBJECT

public:
    ~Backend() override;

    // Registers `window` for arrival and removal broadcasts of the filter's interface class;
    // 0 when refused (null window, not a device-interface filter).
    virtual NotificationHandle registerDeviceNotification(WindowHandle window,
                                                          const DeviceInterfaceBroadcast &filter);
    virtual bool unregisterDeviceNotification(NotificationHandle handle);

    // Paths of the interfaces of a class present now, in the system's order.
    virtual QStringList presentInterfacePaths(const Guid &interfaceClass) = 0;
    // A value under HKEY_LOCAL_MACHINE (key path with single backslashes); empty when the key or
    // the value is missing.
    virtual QString registryValue(const QString &keyPath, const QString &valueName) = 0;
    virtual QList<SerialPortRecord> serialPorts() = 0;
    // All device nodes present now (the driver check of the bootloader).
    virtual QList<PresentDevice> presentDevices() = 0;
    // Runs `program` with administrator rights, the user asked for consent with `owner` as the
    // prompt's window, and waits without time limit until it ends. `parameters` is one Windows
    // command line (see windowscommandline.h).
    virtual ElevatedRun runElevated(WindowHandle owner, const QString &program, const QString &parameters) = 0;
    // Whether the devices reported are hardware (what a wrong firmware image would harm); only a
    // simulated system says no.
    virtual bool reachesRealDevices() const { return true; }
    // Why the device it reports, once sent into its bootloader, could not be updated and come
    // back; empty when it can.
    virtual QString firmwareUpdateObstacle() const { return {}; }

protected:
    explicit Backend(QObject *parent = nullptr);

    // What the system tells registered windows; each call delivers at once.
    void reportArrival(const Guid &interfaceClass, const QString &path) const;
    void reportRemoval(const Guid &interfaceClass, const QString &path) const;
    void reportNodesChanged() const;

private:
    NotificationRouter m_router;
};

// Names accepted by createBackend and CORVASEL_PLATFORM.
inline constexpr char kLinuxBackendName[] = "linux";
inline constexpr char kSimBackendName[] = "sim";
inline constexpr char kPlatformVariable[] = "CORVASEL_PLATFORM";

// A backend by name; an unknown name gives the linux backend and a warning.
std::unique_ptr<Backend> createBackend(const QString &name);

// The process's backend, created on first use from CORVASEL_PLATFORM (default linux). Needs the
// QCoreApplication and its thread; released when the application is destroyed.
Backend &backend();

// The process's backend if one has been made, else null; for releasing what was registered
// without making a backend just for that.
Backend *existingBackend();

// Replaces the process's backend (tests install their double here) and returns it.
template <typename T>
T *installBackend(std::unique_ptr<T> replacement);

namespace detail {
void installBackend(std::unique_ptr<Backend> replacement);
}

template <typename T>
T *installBackend(std::unique_ptr<T> replacement)
{
    T *raw = replacement.get();
    detail::installBackend(std::move(replacement));
    return raw;
}

} // namespace platform
