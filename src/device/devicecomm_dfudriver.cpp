// Whether the device's DFU bootloader is attached without its driver, and installing it.
#include "devicecomm.h"

#include "platform/backend.h"

#include <QDebug>

namespace {

// The system reads a device's hardware IDs into a buffer of this many bytes; a longer list
// counts as unreadable.
constexpr qsizetype kHardwareIdBufferBytes = 1024;

} // namespace

bool DeviceComm::deviceMatchesVidPid(const platform::PresentDevice &device, QStringView vid, QStringView pid)
{
    if (device.hardwareIds.isEmpty())
        return false;
    // As a list of NUL-terminated UTF-16 strings closed by one more NUL.
    qsizetype bytes = sizeof(char16_t);
    for (const QString &id : device.hardwareIds)
        bytes += (id.size() + 1) * qsizetype(sizeof(char16_t));
    if (bytes > kHardwareIdBufferBytes)
        return false;
    const QString &first = device.hardwareIds.first();
    return first.contains(QStringLiteral("VID_") + vid.toString()) && first.contains(QStringLiteral("PID_") + pid.toString());
}

bool DeviceComm::needsDfuDriverInstall()
{
    const QList<platform::PresentDevice> devices = platform::backend().presentDevices();
    for (const platform::PresentDevice &device : devices) {
        if (!deviceMatchesVidPid(device, u"0483", u"DF11"))
            continue;
        if (device.classGuid) {
            qDebug() << "Nalezeno DFU zařízení s ClassGuid, není potřeba instalovat driver.";
            return false;
        }
        qDebug() << "Nalezeno DFU zařízení bez ClassGuid, je třeba instalovat driver.";
        return true;
    }
    qDebug() << "Žádné DFU zařízení nebylo nalezeno.";
    return false;
}

void DeviceComm::installDfuDriver()
{
    // The question, the driver archive and the elevated installer come with the firmware update.
    qDebug() << "DFU driver installation not available yet";
}
