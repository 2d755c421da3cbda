#pragma once

#include "backend.h"

#include <QHash>

#include <functional>

// A scriptable platform for tests: present interfaces, registry values, serial ports and devices
// are set by the test, arrivals and removals are injected, and every question asked is recorded.
class FakePlatformBackend : public platform::Backend
{
    Q_OBJECT

public:
    // Makes a fresh fake the process's backend and returns it.
    static FakePlatformBackend *install();

    // One line per question, in order, e.g. "register 42 size=32 type=5 {86E0D1E0-...}",
    // "unregister 1", "presentInterfaces {GUID}", "registry <key> <value>", "serialPorts",
    // "presentDevices", "runElevated ...".
    const QStringList &calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    // Lets a test put its own events into the same timeline.
    void note(const QString &line) { m_calls.append(line); }

    void setPresentInterfaces(const platform::Guid &interfaceClass, const QStringList &paths);
    // Keys and value names match without regard to letter case, as in the registry.
    void setRegistryValue(const QString &keyPath, const QString &valueName, const QString &value);
    void setSerialPorts(const QList<platform::SerialPortRecord> &ports) { m_serialPorts = ports; }
    void setPresentDevices(const QList<platform::PresentDevice> &devices) { m_presentDevices = devices; }
    // Registrations fail (handle 0) while set.
    void setRefuseRegistrations(bool refuse) { m_refuseRegistrations = refuse; }
    // What runElevated answers (by default a launch failure); `whileRunning` runs inside the
    // call, as the elevated program would, before the answer is given.
    void setElevatedRun(const platform::ElevatedRun &answer, std::function<void()> whileRunning = {})
    {
        m_elevatedRun = answer;
        m_whileElevated = std::move(whileRunning);
    }

    // What the system would tell registered windows, delivered at once.
    void injectArrival(const platform::Guid &interfaceClass, const QString &path) const;
    void injectRemoval(const platform::Guid &interfaceClass, const QString &path) const;
    void injectNodesChanged() const;
    // Any native message to the filters; true when a filter consumed it.
    static bool injectMessage(platform::MessageCode message, platform::WParam wParam,
                              platform::LParam lParam = 0);

    platform::NotificationHandle registerDeviceNotification(
        platform::WindowHandle window, const platform::DeviceInterfaceBroadcast &filter) override;
    bool unregisterDeviceNotification(platform::NotificationHandle handle) override;
    QStringList presentInterfacePaths(const platform::Guid &interfaceClass) override;
    QString registryValue(const QString &keyPath, const QString &valueName) override;
    QList<platform::SerialPortRecord> serialPorts() override;
    QList<platform::PresentDevice> presentDevices() override;
    // Recorded as "runElevated <owner> <program> <parameters>".
    platform::ElevatedRun runElevated(platform::WindowHandle owner, const QString &program,
                                      const QString &parameters) override;
    // Stands for a simulated system unless set: tests run downloads of the placeholder image.
    bool reachesRealDevices() const override { return m_realDevices; }
    void setReachesRealDevices(bool real) { m_realDevices = real; }

    // A serial port record with the fields the device search looks at.
    static platform::SerialPortRecord port(const QString &name, const QString &serialNumber);

private:
    static QString registryEntry(const QString &keyPath, const QString &valueName);

    QStringList m_calls;
    QHash<QString, QStringList> m_presentInterfaces; // by class text
    QHash<QString, QString> m_registry;              // by registryEntry()
    QList<platform::SerialPortRecord> m_serialPorts;
    QList<platform::PresentDevice> m_presentDevices;
    bool m_refuseRegistrations = false;
    bool m_realDevices = false;
    platform::ElevatedRun m_elevatedRun{false, std::nullopt, QStringLiteral("Operation canceled")};
    std::function<void()> m_whileElevated;
};
