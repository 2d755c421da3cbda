// Finding the programming device and following its arrival and removal through the platform's
// device notifications.
#include "devicecomm.h"

#include "embeddedfirmware.h"
#include "firmwaredownloadgate.h"
#include "platform/backend.h"
#include "platform/devicemessages.h"
#include "tilvaronprotocol.h"
#include "usbdfu.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QSerialPort>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>
#include <memory>
#include <utility>

namespace {

// Interface paths that start with this (in any letter case) are the device's DFU bootloader.
const QString kDfuPathPrefix = QStringLiteral("\\\\?\\USB#VID_0483&PID_DF11#");
// Stands for "\\?" when an interface path is turned into its registry key.
const QString kRegistryRoot = QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum");
const QString kRegistryPortNameValue = QStringLiteral("PortName");
// A deadline already past: no bootloader arrival counts as asked for.
constexpr qint64 kNoUpdateArrival = std::numeric_limits<qint64>::min();

} // namespace

void DeviceComm::startDetection(platform::WindowHandle windowHandle)
{
    this->windowHandle = windowHandle;
    // Same thread: the slot runs inside the filter call.
    connect(&windowsMessageHandler, &WindowsMessageHandler::customWindowsMessageReceived, this,
            &DeviceComm::onWindowsMessageReceived);
    QCoreApplication::instance()->installNativeEventFilter(&windowsMessageHandler);
    // Each registration also reports the interfaces already present, so a device plugged in
    // before start-up is opened here.
    comPortNotification = registerDeviceNotifications(platform::kComPortInterfaceClass);
    dfuNotification = registerDeviceNotifications(platform::kDfuInterfaceClass);
    if (needsDfuDriverInstall())
        installDfuDriver();
}

platform::NotificationHandle DeviceComm::registerDeviceNotifications(const platform::Guid &interfaceClass)
{
    platform::Backend &system = platform::backend();
    // A refused registration (handle 0) is kept as it is: its class then sends nothing.
    const platform::NotificationHandle handle =
        system.registerDeviceNotification(windowHandle, platform::DeviceInterfaceBroadcast::filter(interfaceClass));
    const QStringList present = system.presentInterfacePaths(interfaceClass);
    for (const QString &path : present)
        onDeviceArrival(path);
    return handle;
}

void DeviceComm::releaseDeviceNotifications()
{
    platform::Backend *system = platform::existingBackend();
    if (!system)
        return;
    if (comPortNotification)
        system->unregisterDeviceNotification(std::exchange(comPortNotification, 0));
    if (dfuNotification)
        system->unregisterDeviceNotification(std::exchange(dfuNotification, 0));
}

void DeviceComm::onWindowsMessageReceived(platform::MessageCode message, platform::WParam wParam,
                                          platform::LParam lParam)
{
    qDebug() << "Received Windows message:" << message << "wParam:" << wParam << "lParam:" << lParam;
    if (message != platform::kWmDeviceChange)
        return;

    switch (wParam) {
    case platform::kDbtDevNodesChanged:
        if (!serialPort->isOpen() && needsDfuDriverInstall())
            installDfuDriver();
        break;
    case platform::kDbtDeviceArrival:
        if (const auto path = platform::interfacePathFromBroadcast(lParam))
            onDeviceArrival(*path);
        break;
    case platform::kDbtDeviceRemoveComplete:
        if (const auto path = platform::interfacePathFromBroadcast(lParam))
            onDeviceRemoval(*path);
        break;
    default:
        break;
    }
}

QString DeviceComm::portNameFromRegistry(const QString &interfacePath)
{
    QString key = interfacePath;
    key.replace(QStringLiteral("\\\\?"), kRegistryRoot);
    key.replace(platform::kComPortInterfaceClass.toString(), QStringLiteral("Device Parameters"));
    key.replace(QLatin1Char('#'), QLatin1Char('\\'));
    return platform::backend().registryValue(key, kRegistryPortNameValue);
}

void DeviceComm::onDeviceArrival(QString interfacePath)
{
    const QString registryPortName = portNameFromRegistry(interfacePath);
    qDebug() << "Arrival:" << interfacePath << registryPortName;

    if (interfacePath.startsWith(kDfuPathPrefix, Qt::CaseInsensitive)) {
        if (refusesEmbeddedFirmware("bootloader not written"))
            return;
        onBootloaderArrival(interfacePath);
        return;
    }

    const QList<platform::SerialPortRecord> ports = platform::backend().serialPorts();
    for (const platform::SerialPortRecord &port : ports) {
        qDebug() << port.portName << "SN:" << port.serialNumber;
        if (port.portName != registryPortName || !isOwnDevice(port.serialNumber))
            continue;
        if (serialPort->isOpen() && portName == port.portName) {
            // The same device reported once more (a second notification, or the scan at
            // start-up racing one): its link is working, so nothing changes.
            qDebug() << "Arrival of the open port ignored:" << port.portName;
            return;
        }
        if (serialPort->isOpen()) {
            // A second device, or the same one under a new name: one link at a time, and the
            // open port keeps its name so that its removal is still recognised.
            qDebug() << "Second port of the device not opened:" << port.portName << "open:" << portName;
            return;
        }
        portName = port.portName;
        serialPort->setPortName(portName);
        const bool opened = serialPort->open(QIODevice::ReadWrite);
        if (opened) {
            // Bytes that waited before the open answer no request of ours. QSerialPort reads
            // the port only from the event loop, so a readAll here would find nothing yet:
            // discard what waits in the port itself as well.
            serialPort->readAll();
            serialPort->clear(QSerialPort::Input);
            serialPort->setDataTerminalReady(true);
        }
        onConnected(opened, portName);
        return;
    }
}

void DeviceComm::onBootloaderArrival(const QString &interfacePath)
{
    if (!updateArrivalExpected()) {
        emit unaskedBootloader(interfacePath);
        return;
    }
    if (!startFirmwareDownload()) {
        qDebug() << "Firmware download already running, bootloader arrival ignored:" << interfacePath;
        return;
    }
    // The update command restarts one device: a second bootloader within the window is
    // someone else's board.
    updateArrivalDeadline.store(kNoUpdateArrival);
}

void DeviceComm::noteFrameWritten(const QByteArray &frame)
{
    // A simple command is its header alone: the code and a zero length.
    if (frame.size() == tilvaron::kHeaderSize && tilvaron::readU16(frame.constData()) == tilvaron::kCmdFirmwareUpdate)
        noteFirmwareUpdateRequested();
}

void DeviceComm::noteFirmwareUpdateRequested()
{
    updateArrivalDeadline.store(QDeadlineTimer(kUpdateArrivalWindow).deadline());
}

bool DeviceComm::updateArrivalExpected() const
{
    return QDeadlineTimer::current().deadline() <= updateArrivalDeadline.load();
}

bool DeviceComm::refusesEmbeddedFirmware(const char *undone) const
{
    const platform::Backend *system = platform::existingBackend();
    const bool realDevice = system && system->reachesRealDevices();
    if (embeddedfirmware::mayBeWritten(embeddedfirmware::isPlaceholder(), realDevice))
        return false;
    qDebug().noquote() << "The embedded firmware image is a placeholder, not the maker's firmware:" << undone;
    return true;
}

bool DeviceComm::startFirmwareDownload()
{
    if (!FirmwareDownloadGate::tryStart())
        return false;
    UsbDfu::allowDownloads();
    auto *dfu = new UsbDfu;
    connect(dfu, &UsbDfu::dfuProgress, this, &DeviceComm::onDfuProgress, Qt::QueuedConnection);
    connect(dfu, &UsbDfu::dfuFinished, this, &DeviceComm::onDfuFinished, Qt::QueuedConnection);
    connect(dfu, &QObject::destroyed, this, &DeviceComm::onDownloadJobEnded, Qt::QueuedConnection);
    // The job owns the object; nothing waits for it. The gate opens only once the engine's
    // process-wide state is free again, and before the object goes: whoever hears of its
    // destruction finds the gate open.
    (void)QtConcurrent::run(QThreadPool::globalInstance(), [dfu] {
        const std::unique_ptr<UsbDfu> owned(dfu);
        const auto release = qScopeGuard([] { FirmwareDownloadGate::finish(); });
        owned->update();
    });
    return true;
}

void DeviceComm::startAskedFirmwareDownload(const QString &interfacePath)
{
    if (refusesEmbeddedFirmware("bootloader not written"))
        return;
    if (startFirmwareDownload())
        return;
    qDebug() << "Firmware download running, the bootloader is asked about again when it ends:" << interfacePath;
    bootloaderAskedDuringDownload = interfacePath;
}

void DeviceComm::onDownloadJobEnded()
{
    const QString interfacePath = std::exchange(bootloaderAskedDuringDownload, QString());
    if (!interfacePath.isEmpty())
        emit unaskedBootloader(interfacePath);
}

void DeviceComm::stopFirmwareDownload()
{
    if (FirmwareDownloadGate::isRunning())
        UsbDfu::stopDownloads();
}

void DeviceComm::onDfuFinished(int, const QString &) const
{
}

void DeviceComm::onDeviceRemoval(QString interfacePath)
{
    const QString registryPortName = portNameFromRegistry(interfacePath);
    qDebug() << "Removal:" << interfacePath << registryPortName;
    if (interfacePath.startsWith(kDfuPathPrefix, Qt::CaseInsensitive)) {
        if (interfacePath.compare(bootloaderAskedDuringDownload, Qt::CaseInsensitive) == 0)
            bootloaderAskedDuringDownload.clear();
        emit bootloaderRemoved(interfacePath);
    }
    // Two empty names are equal: a removal without a port name (the bootloader's, after a
    // download) reports the disconnection once more.
    if (registryPortName != portName)
        return;

    onDisconnected();
    portName.clear();
    // The start of a frame from the device that went must not prefix the next device's bytes.
    rxBuffer.clear();
    partialFrameTimer.stop();
    if (serialPort->isOpen()) {
        // Fails on a pseudo-terminal; the close happens all the same.
        serialPort->setDataTerminalReady(false);
        serialPort->close();
    }
}

void DeviceComm::logSerialPorts()
{
    const QList<platform::SerialPortRecord> ports = platform::backend().serialPorts();
    for (const platform::SerialPortRecord &port : ports) {
        const quint16 vendor = port.vendorIdentifier.value_or(0);
        const quint16 product = port.productIdentifier.value_or(0);
        qDebug() << "portName:" << port.portName << "vendorIdentifier:" << vendor
                 << "productIdentifier:" << product << "description:" << port.description
                 << "manufacturer:" << port.manufacturer << "serialNumber:" << port.serialNumber
                 << "standardBaudRates:" << port.standardBaudRates << "systemLocation:" << port.systemLocation;
        if (port.vendorIdentifier == 0x0403 && port.productIdentifier == 0x6001)
            qDebug().nospace() << "Target device found: " << port.portName;
    }
}
