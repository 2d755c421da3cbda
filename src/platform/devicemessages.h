#pragma once

#include "guid.h"
#include "platformtypes.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Window messages about devices, in this layer's own terms: the codes, the message record handed
// to native event filters and the device-interface broadcast that an arrival or removal carries.
namespace platform {

// The event type under which device messages reach QAbstractNativeEventFilter::nativeEventFilter.
inline constexpr char kNativeEventType[] = "windows_generic_MSG";

inline constexpr MessageCode kWmDeviceChange = 0x0219;
inline constexpr MessageCode kWmUser = 0x0400;

// wParam values of kWmDeviceChange.
inline constexpr WParam kDbtDevNodesChanged = 0x0007;
inline constexpr WParam kDbtDeviceArrival = 0x8000;
inline constexpr WParam kDbtDeviceRemoveComplete = 0x8004;

// Device type of a broadcast that names a device interface.
inline constexpr quint32 kDbtDevTypDeviceInterface = 5;

// Serial ports: {86E0D1E0-8089-11D0-9CE4-08003E301F73}.
inline constexpr Guid kComPortInterfaceClass{
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
// The programming device's DFU bootloader: {01105872-BF45-43BE-8B67-3C0F2B8CF0D9}.
inline constexpr Guid kDfuInterfaceClass{
    0x01105872, 0xBF45, 0x43BE, {0x8B, 0x67, 0x3C, 0x0F, 0x2B, 0x8C, 0xF0, 0xD9}};

// What a native event filter receives as `message` for kNativeEventType.
struct Message
{
    WindowHandle window = 0;
    MessageCode message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
};

// Window of a message that goes to every window (device-node changes need no registration).
inline constexpr WindowHandle kAllWindows = 0;

// Common head of every device broadcast; `size` counts the whole record.
struct DeviceBroadcastHeader
{
    quint32 size = 0;
    quint32 deviceType = 0;
    quint32 reserved = 0;
};

// A device-interface broadcast, and also the filter a registration is made with. As a broadcast
// its `name` runs past the end of the struct: the interface path, NUL-terminated UTF-16, inside
// `size` bytes.
struct DeviceInterfaceBroadcast
{
    quint32 size = 0;
    quint32 deviceType = 0;
    quint32 reserved = 0;
    Guid classGuid;
    char16_t name[1] = {};

    // The filter that registers for the broadcasts of one interface class.
    static constexpr DeviceInterfaceBroadcast filter(const Guid &interfaceClass)
    {
        DeviceInterfaceBroadcast record;
        record.size = sizeof(DeviceInterfaceBroadcast);
        record.deviceType = kDbtDevTypDeviceInterface;
        record.classGuid = interfaceClass;
        return record;
    }
};

static_assert(sizeof(DeviceInterfaceBroadcast) == 32);

// Largest broadcast accepted from lParam; interface paths are far shorter.
inline constexpr quint32 kMaxBroadcastSize = 64 * 1024;

// Owns one device-interface broadcast for an interface path, for as long as the message that
// points to it is being delivered.
class DeviceInterfaceBroadcastBuffer
{
public:
    DeviceInterfaceBroadcastBuffer(const Guid &interfaceClass, const QString &interfacePath);

    LParam lParam() const { return reinterpret_cast<LParam>(m_words.data()); }

private:
    std::vector<quint32> m_words; // quint32 words keep the record aligned
};

// The interface path of a device-interface broadcast. Nothing for a null lParam or another
// device type; nothing and a warning for a record whose size or name is malformed (too small,
// larger than kMaxBroadcastSize, or no NUL within its size).
std::optional<QString> interfacePathFromBroadcast(LParam lParam);

// Hands `message` to the native event filters of the application, as the GUI thread's event
// dispatcher would for a native message; true when a filter consumed it (then `*result` holds
// the filter's answer). Only on the GUI thread; elsewhere a warning and false.
bool deliverToNativeEventFilters(Message &message, qintptr *result = nullptr);

} // namespace platform
