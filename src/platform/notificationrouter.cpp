/*
 * Keeps a list of window registrations per interface class and turns device events into messages
 * for the native event filters. Handles come from add, end with remove, and deliveries check the
 * current list. Interface changes go only to the windows registered for that class; node changes
 * go to all windows.
 */
#include "notificationrouter.h"

#include <QDebug>

#include <algorithm>

namespace platform {

NotificationHandle NotificationRouter::add(WindowHandle window, const DeviceInterfaceBroadcast &filter)
{
    // A null window, a non-interface filter, or a filter smaller than the struct is refused with
    // handle 0.
    if (window == 0 || filter.deviceType != kDbtDevTypDeviceInterface
        || filter.size < sizeof(DeviceInterfaceBroadcast)) {
        qWarning() << "Device notification refused: window" << window << "filter type"
                   << filter.deviceType << "size" << filter.size;
        return 0;
    }
    // Handles start at 1 and grow with each add, so they are not reused while the router lives.
    const NotificationHandle handle = m_nextHandle++;
    m_registrations.push_back({handle, window, filter.classGuid});
    return handle;
}

bool NotificationRouter::remove(NotificationHandle handle)
{
    const auto it = std::find_if(m_registrations.begin(), m_registrations.end(),
                                 [handle](const Registration &r) { return r.handle == handle; });
    // An unknown or already removed handle gives false.
    if (it == m_registrations.end())
        return false;
    m_registrations.erase(it);
    return true;
}

void NotificationRouter::deliverInterfaceChange(WParam event, const Guid &interfaceClass,
                                                const QString &path) const
{
    // A copy, because a filter may release a registration while its message is delivered;
    // a registration released meanwhile gets nothing more.
    const std::vector<Registration> registrations = m_registrations;
    for (const Registration &r : registrations) {
        // Registrations of other classes, or ones removed by an earlier filter, are skipped.
        if (r.interfaceClass != interfaceClass || !isLive(r.handle))
            continue;
        // Each registration gets its own record, valid only for this delivery.
        const DeviceInterfaceBroadcastBuffer broadcast(interfaceClass, path);
        Message message{r.window, kWmDeviceChange, event, broadcast.lParam()};
        deliverToNativeEventFilters(message);
    }
}

void NotificationRouter::deliverNodesChanged() const
{
    // No record accompanies this message, so lParam is 0.
    Message message{kAllWindows, kWmDeviceChange, kDbtDevNodesChanged, 0};
    deliverToNativeEventFilters(message);
}

bool NotificationRouter::isLive(NotificationHandle handle) const
{
    return std::any_of(m_registrations.begin(), m_registrations.end(),
                       [handle](const Registration &r) { return r.handle == handle; });
}

// True when at least one registration exists for the class.
bool NotificationRouter::isRegistered(const Guid &interfaceClass) const
{
    return std::any_of(m_registrations.begin(), m_registrations.end(),
                       [&](const Registration &r) { return r.interfaceClass == interfaceClass; });
}

} // namespace platform
