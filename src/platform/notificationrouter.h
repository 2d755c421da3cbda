#pragma once

#include "devicemessages.h"

#include <vector>

namespace platform {

// Keeps the windows registered for device-interface notifications and turns each arrival,
// removal or device-node change into the messages those windows would receive.
class NotificationRouter
{
public:
    // Handle 0 for a null window or a filter that is not a device-interface filter.
    NotificationHandle add(WindowHandle window, const DeviceInterfaceBroadcast &filter);
    bool remove(NotificationHandle handle);

    // One kWmDeviceChange per registration of the class, each with its own broadcast.
    void deliverInterfaceChange(WParam event, const Guid &interfaceClass, const QString &path) const;
    // One kWmDeviceChange with kDbtDevNodesChanged, addressed to all windows.
    void deliverNodesChanged() const;

    bool isRegistered(const Guid &interfaceClass) const;

private:
    bool isLive(NotificationHandle handle) const;

    struct Registration
    {
        NotificationHandle handle;
        WindowHandle window;
        Guid interfaceClass;
    };

    std::vector<Registration> m_registrations;
    NotificationHandle m_nextHandle = 1;
};

} // namespace platform
