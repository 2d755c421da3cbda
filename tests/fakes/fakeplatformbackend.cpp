/*
 * Answers the platform backend's questions from tables a test fills in, and appends one text line
 * per question to m_calls before answering, so a test can check both what was asked and in what
 * order. Registry lookups share one composite key built by registryEntry, present interfaces are
 * keyed by the class GUID's text, and injected arrivals, removals, node changes and messages go
 * straight to the base class's reporting and delivery paths.
 */
#include "fakeplatformbackend.h"

using namespace platform;

FakePlatformBackend *FakePlatformBackend::install()
{
    return installBackend(std::make_unique<FakePlatformBackend>());
}

void FakePlatformBackend::setPresentInterfaces(const Guid &interfaceClass, const QStringList &paths)
{
    m_presentInterfaces.insert(interfaceClass.toString(), paths);
}

QString FakePlatformBackend::registryEntry(const QString &keyPath, const QString &valueName)
{
    // Upper-casing both parts makes lookups ignore letter case, and the newline separator keeps
    // key "AB" with value "C" ("AB\nC") apart from key "A" with value "BC" ("A\nBC").
    return keyPath.toUpper() + QLatin1Char('\n') + valueName.toUpper();
}

void FakePlatformBackend::setRegistryValue(const QString &keyPath, const QString &valueName,
                                           const QString &value)
{
    m_registry.insert(registryEntry(keyPath, valueName), value);
}

void FakePlatformBackend::injectArrival(const Guid &interfaceClass, const QString &path) const
{
    reportArrival(interfaceClass, path);
}

void FakePlatformBackend::injectRemoval(const Guid &interfaceClass, const QString &path) const
{
    reportRemoval(interfaceClass, path);
}

void FakePlatformBackend::injectNodesChanged() const
{
    reportNodesChanged();
}

bool FakePlatformBackend::injectMessage(MessageCode message, WParam wParam, LParam lParam)
{
    Message record{kAllWindows, message, wParam, lParam};
    return deliverToNativeEventFilters(record);
}

NotificationHandle FakePlatformBackend::registerDeviceNotification(WindowHandle window,
                                                                   const DeviceInterfaceBroadcast &filter)
{
    // The call is logged before the refusal check, so refused registrations still show in calls().
    m_calls.append(QStringLiteral("register %1 size=%2 type=%3 %4")
                       .arg(window)
                       .arg(filter.size)
                       .arg(filter.deviceType)
                       .arg(filter.classGuid.toString()));
    // A refused registration answers handle 0 and never reaches the base class.
    if (m_refuseRegistrations)
        return 0;
    return Backend::registerDeviceNotification(window, filter);
}

bool FakePlatformBackend::unregisterDeviceNotification(NotificationHandle handle)
{
    m_calls.append(QStringLiteral("unregister %1").arg(handle));
    return Backend::unregisterDeviceNotification(handle);
}

QStringList FakePlatformBackend::presentInterfacePaths(const Guid &interfaceClass)
{
    m_calls.append(QStringLiteral("presentInterfaces ") + interfaceClass.toString());
    // A class the test never set yields an empty list.
    return m_presentInterfaces.value(interfaceClass.toString());
}

QString FakePlatformBackend::registryValue(const QString &keyPath, const QString &valueName)
{
    m_calls.append(QStringLiteral("registry %1 %2").arg(keyPath, valueName));
    // A key or value name that was never set yields an empty QString.
    return m_registry.value(registryEntry(keyPath, valueName));
}

QList<SerialPortRecord> FakePlatformBackend::serialPorts()
{
    m_calls.append(QStringLiteral("serialPorts"));
    return m_serialPorts;
}

QList<PresentDevice> FakePlatformBackend::presentDevices()
{
    m_calls.append(QStringLiteral("presentDevices"));
    return m_presentDevices;
}

ElevatedRun FakePlatformBackend::runElevated(WindowHandle owner, const QString &program, const QString &parameters)
{
    m_calls.append(QStringLiteral("runElevated %1 %2 %3").arg(owner).arg(program, parameters));
    // The callback runs after the call is logged and before the answer is returned, so anything it
    // notes lands after the runElevated line.
    if (m_whileElevated)
        m_whileElevated();
    return m_elevatedRun;
}

SerialPortRecord FakePlatformBackend::port(const QString &name, const QString &serialNumber)
{
    SerialPortRecord record;
    record.portName = name;
    record.serialNumber = serialNumber;
    // systemLocation repeats the port name.
    record.systemLocation = name;
    return record;
}
