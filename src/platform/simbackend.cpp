/*
 * Simulates the programming device. It starts or attaches to a tilvaron-sim process on a
 * pseudo-terminal, then answers the backend's queries (interface paths, registry value, serial
 * ports, present devices) as if that terminal were a USB serial port. The watcher's hang-up and
 * the process's finished signal both lead to onGone, which reports the removal. When the simulator
 * prints its bootloader line, m_enteringBootloader makes that removal be followed by an in-process
 * DfuSe bootloader's arrival. The bootloader's handlers run on the download's thread and reach the
 * backend only through the shared Relay, by queued calls. m_pluggedIn and m_bootloaderPresent
 * guard the reports, so each change is reported once.
 */
#include "simbackend.h"

#include "dfusebootloader.h"
#include "dfuusb.h"
#include "simusb.h"
#include "systemerror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPortInfo>
#include <QStandardPaths>

#include <cerrno>
#include <unistd.h>

namespace platform {

namespace {

// Setup class of serial ports, which the simulated device is one of.
constexpr Guid kPortsSetupClass{
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Looked for both as a file beside or above the application and on PATH.
constexpr char kSimulatorName[] = "tilvaron-sim";

// A driver has claimed the bootloader: the driver check has nothing to install.
constexpr Guid kUsbDeviceSetupClass{
    0x88BAE032, 0x5A81, 0x49F0, {0xBC, 0x3D, 0xA4, 0xFF, 0x13, 0x82, 0x16, 0xD6}};

// Where a firmware image carries its version record, and the record's fixed head.
constexpr int kVersionBlockOffset = 192;
constexpr int kVersionHeadSize = 12;

// The engine's libusb calls, answered by the simulated bootloader.
namespace simusb = tilvaronsim::simusb;
// The table has static storage, so dfuUsb may keep pointing at it after this backend is destroyed;
// the destructor never resets dfuUsb.
const DfuUsbCalls kSimulatedUsb = {
    simusb::init,
    simusb::exit,
    simusb::getDeviceList,
    simusb::freeDeviceList,
    simusb::getDeviceDescriptor,
    simusb::getConfigDescriptor,
    simusb::freeConfigDescriptor,
    simusb::refDevice,
    simusb::unrefDevice,
    simusb::getDeviceAddress,
    simusb::getBusNumber,
    simusb::open,
    simusb::close,
    simusb::claimInterface,
    simusb::releaseInterface,
    simusb::setInterfaceAltSetting,
    simusb::resetDevice,
    simusb::controlTransfer,
};

// The simulator's options that make it report the version record found in the flash; none when
// the flash holds no readable record.
QStringList firmwareArguments(const QByteArray &flash)
{
    // Too short to hold even the head, so the simulator is started without version options.
    if (flash.size() < kVersionBlockOffset + kVersionHeadSize)
        return {};
    // The 12-byte head holds the major at byte 1, the minor at bytes 2–3, the build time at 4–7
    // and the text length at 10–11, little-endian; the text follows the head.
    const auto *p = reinterpret_cast<const uchar *>(flash.constData() + kVersionBlockOffset);
    const quint8 major = p[1];
    const quint16 minor = quint16(p[2] | (p[3] << 8));
    const quint32 buildTime = p[4] | (p[5] << 8) | (p[6] << 16) | (quint32(p[7]) << 24);
    const int textLength = p[10] | (p[11] << 8);
    // Example: p[2]=0x34 and p[3]=0x12 give minor 0x1234 = 4660; p[10]=5 and p[11]=0 give a 5-byte
    // text, so the flash needs at least 192 + 12 + 5 = 209 bytes, and the text is bytes 204 to
    // 208.
    if (flash.size() < kVersionBlockOffset + kVersionHeadSize + textLength)
        return {};
    const QByteArray text = flash.mid(kVersionBlockOffset + kVersionHeadSize, textLength);
    return {QStringLiteral("--fw-major"), QString::number(major), QStringLiteral("--fw-minor"),
            QString::number(minor), QStringLiteral("--fw-build-time"), QString::number(buildTime),
            QStringLiteral("--fw-text"), QString::fromLatin1(text)};
}
// How many folders above the application's the build tree's tools/ folder is looked for.
constexpr int kBuildTreeDepth = 4;

// Returns the first match. It tries the CORVASEL_SIM path as given, unchecked. Next comes an
// executable named tilvaron-sim, or tools/tilvaron-sim/tilvaron-sim, in the application's folder
// and in up to four folders above it. PATH comes last. The result is empty when nothing is found.
QString findSimulator()
{
    const QString configured = qEnvironmentVariable(SimBackend::kExecutableVariable);
    if (!configured.isEmpty())
        return configured;

    // build/src/corvasel and build/tests/<area>/<test> both reach build/tools/tilvaron-sim.
    QDir dir(QCoreApplication::applicationDirPath());
    for (int depth = 0; depth <= kBuildTreeDepth; ++depth) {
        for (const QString &candidate : {dir.filePath(QLatin1String(kSimulatorName)),
                                         dir.filePath(QStringLiteral("tools/tilvaron-sim/") + QLatin1String(kSimulatorName))}) {
            const QFileInfo info(candidate);
            if (info.isFile() && info.isExecutable())
                return info.absoluteFilePath();
        }
        // cdUp fails at the file system's root, which ends the climb early.
        if (!dir.cdUp())
            break;
    }
    return QStandardPaths::findExecutable(QLatin1String(kSimulatorName));
}

// The simulator's first line counts only if it is an absolute path to something existing that is
// not a folder, such as /dev/pts/3; an empty or relative line fails.
bool isTerminalPath(const QString &path)
{
    return QDir::isAbsolutePath(path) && QFileInfo::exists(path) && !QFileInfo(path).isDir();
}

} // namespace

// plugIn comes last, so the hang-up connection and the simulated USB are in place when the device
// first appears. A failed plug-in leaves isPluggedIn false; the constructor does not check it.
SimBackend::SimBackend(QObject *parent)
    : Backend(parent)
    , m_watcher(this)
    , m_bootloader(std::make_shared<tilvaronsim::DfuseBootloader>())
    , m_relay(std::make_shared<Relay>())
{
    connect(&m_watcher, &PtyHangupWatcher::hungUp, this, &SimBackend::onGone);

    m_relay->backend = this;
    // The handlers run on the download's thread; the relay's lock keeps this object alive while
    // they post to it.
    m_bootloader->setLeftHandler([relay = m_relay](const QByteArray &flash) {
        QMutexLocker lock(&relay->mutex);
        if (relay->backend)
            QMetaObject::invokeMethod(relay->backend, [backend = relay->backend, flash] {
                backend->onBootloaderLeft(flash);
            }, Qt::QueuedConnection);
    });
    m_bootloader->setGoneHandler([relay = m_relay] {
        QMutexLocker lock(&relay->mutex);
        if (relay->backend)
            QMetaObject::invokeMethod(relay->backend, [backend = relay->backend] {
                backend->onBootloaderGone();
            }, Qt::QueuedConnection);
    });
    // For the whole process: a download still running after this backend has gone keeps
    // reaching its bootloader (or none), never the system's USB.
    tilvaronsim::simusb::attach(m_bootloader);
    // Set after attach, so the engine's first calls already find the bootloader.
    dfuUsb = &kSimulatedUsb;

    plugIn();
}

SimBackend::~SimBackend()
{
    {
        // Cleared under the lock: a handler that is already running either posted before this
        // point or now sees null. After this, unplugging the bootloader cannot post
        // onBootloaderGone.
        QMutexLocker lock(&m_relay->mutex);
        m_relay->backend = nullptr;
    }
    // Going away is not an unplug: nobody is told.
    m_bootloader->unplug();
    tilvaronsim::simusb::attach(nullptr);
    // Disconnected first, so no hang-up reaches onGone while this object is being torn down.
    m_watcher.disconnect(this);
    m_watcher.stop();
    // stopSimulator disconnects the finished handler, so no removal is reported here either.
    stopSimulator();
}

QString SimBackend::bootloaderInterfacePath()
{
    // Built like the serial side's instance, but from the bootloader's ids and serial number and
    // without an interface number.
    return UsbInstance{tilvaronsim::DfuseBootloader::kVendorId, tilvaronsim::DfuseBootloader::kProductId,
                       std::nullopt, QLatin1String(tilvaronsim::DfuseBootloader::kSerialNumber)}
        .interfacePath(kDfuInterfaceClass);
}

void SimBackend::plugInBootloader()
{
    // Cleared even when the bootloader is already present, so a later onGone does not plug it in a
    // second time.
    m_enteringBootloader = false;
    if (m_bootloaderPresent)
        return;
    // The simulated device is plugged before the arrival is reported, so anything reacting to the
    // report can already reach it.
    m_bootloader->plug();
    m_bootloaderPresent = true;
    qDebug() << "Simulated DFU bootloader arrived";
    reportArrival(kDfuInterfaceClass, bootloaderInterfacePath());
    reportNodesChanged();
    emit bootloaderChanged(true);
}

void SimBackend::unplugBootloader()
{
    m_bootloader->unplug();
    // Its guard makes this silent when the gone handler's queued call, or an earlier unplug,
    // already reported.
    onBootloaderGone();
}

bool SimBackend::isBootloaderPresent() const
{
    return m_bootloaderPresent;
}

void SimBackend::onBootloaderGone()
{
    if (!m_bootloaderPresent)
        return;
    m_bootloaderPresent = false;
    qDebug() << "Simulated DFU bootloader gone";
    reportRemoval(kDfuInterfaceClass, bootloaderInterfacePath());
    reportNodesChanged();
    emit bootloaderChanged(false);
}

void SimBackend::onBootloaderLeft(const QByteArray &flash)
{
    // The new firmware starts: the bootloader goes and the device is back on its serial side.
    onBootloaderGone();
    // Set before plugIn, so startSimulator appends these options. An empty list starts the
    // simulator without them, and an attached simulator never receives them.
    m_firmwareArguments = firmwareArguments(flash);
    plugIn();
}

void SimBackend::readSimulatorLines()
{
    // Only whole lines are taken; a partial line stays buffered until its end arrives.
    while (m_process && m_process->canReadLine()) {
        const QString line = QString::fromLocal8Bit(m_process->readLine()).trimmed();
        if (line != QLatin1String(tilvaronsim::kBootloaderLine)) {
            qDebug() << "tilvaron-sim:" << line;
            continue;
        }
        // The port's removal and this line come in either order.
        m_enteringBootloader = true;
        // If the port is already gone, the bootloader arrives now; otherwise onGone brings it in
        // when the port's removal is seen.
        if (!m_pluggedIn)
            plugInBootloader();
    }
}

UsbInstance SimBackend::usbInstance()
{
    return UsbInstance{kVendorId, kProductId, std::nullopt, QLatin1String(kSerialNumber)};
}

bool SimBackend::plugIn()
{
    if (m_pluggedIn)
        return true;

    // The environment is read on every call, so each plug-in decides anew whether to attach or to
    // start.
    const QString attachTo = qEnvironmentVariable(kPtyVariable);
    const QString terminal = attachTo.isEmpty() ? startSimulator() : attachTo;
    if (terminal.isEmpty() || !m_watcher.watch(terminal)) {
        // Ends a simulator started here, including one left running by a failed startSimulator; an
        // attached simulator has no process, so nothing is stopped.
        stopSimulator();
        return false;
    }
    m_portName = terminal;
    // firmwareUpdateObstacle reads this, and it reflects only the last successful plug-in.
    m_attached = !attachTo.isEmpty();
    m_pluggedIn = true;
    qDebug() << "Simulated Tilvaron on" << terminal;
    reportArrival(kComPortInterfaceClass, usbInstance().interfacePath(kComPortInterfaceClass));
    reportNodesChanged();
    emit pluggedInChanged(true);
    return true;
}

QString SimBackend::firmwareUpdateObstacle() const
{
    // Empty text when the last plug-in started the simulator.
    if (!m_attached)
        return {};
    return QStringLiteral("the simulator attached through %1 would restart into a bootloader of its own, "
                          "which only a simulator started by this program brings back")
        .arg(QLatin1String(kPtyVariable));
}

void SimBackend::unplug()
{
    if (!m_pluggedIn)
        return;
    if (m_process) {
        // A started simulator is only asked to end. The finished handler or the watcher's hang-up
        // reports the removal later, so isPluggedIn stays true until then.
        m_process->closeWriteChannel();
        return;
    }
    // Watching stops first, so no later hang-up comes from a terminal that is no longer in use.
    m_watcher.stop();
    onGone();
}

QString SimBackend::startSimulator()
{
    // One process at a time: a previous one is ended, and its finished handler is disconnected so
    // it reports nothing.
    stopSimulator();
    const QString program = findSimulator();
    if (program.isEmpty()) {
        qWarning() << "tilvaron-sim not found: set" << kExecutableVariable << "to its path";
        return {};
    }

    m_process = new QProcess(this);
    // The simulator's error output goes straight to this program's; only its standard output is
    // read here.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The simulator stands for the device: a Ctrl-C in the terminal is meant for this program,
    // which closes like its window while the device still answers. The simulator ends when its
    // standard input closes.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
    // The arguments from CORVASEL_SIM_ARGS come first, then the version options from the last
    // leave request.
    m_process->start(program, QProcess::splitCommand(qEnvironmentVariable(kArgumentsVariable)) + m_firmwareArguments);
    // On failure the QProcess stays in m_process, and plugIn's stopSimulator deletes it.
    if (!m_process->waitForStarted(int(kStartTimeout.count()))) {
        qWarning() << "tilvaron-sim did not start:" << program << m_process->errorString();
        return {};
    }

    // Its first line names the terminal it serves on.
    const QDeadlineTimer deadline(kStartTimeout);
    // One 5000 ms deadline covers all the waits, and the loop stops early if the process ends.
    // readLine then returns whatever arrived, possibly nothing, and isTerminalPath rejects that.
    while (!m_process->canReadLine() && !deadline.hasExpired()
           && m_process->state() == QProcess::Running)
        m_process->waitForReadyRead(int(deadline.remainingTime()));
    const QString line = QString::fromLocal8Bit(m_process->readLine()).trimmed();
    if (!isTerminalPath(line)) {
        qWarning() << "tilvaron-sim named no terminal on its first line:" << line;
        return {};
    }

    // Connected only after the first line is taken, so readSimulatorLines never sees the
    // terminal's path.
    connect(m_process, &QProcess::readyReadStandardOutput, this, &SimBackend::readSimulatorLines);
    connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        // Remaining lines are read first. A bootloader line among them sets m_enteringBootloader
        // before onGone, which then plugs the bootloader in.
        readSimulatorLines();
        if (status == QProcess::CrashExit)
            qDebug() << "tilvaron-sim crashed";
        else
            qDebug() << "tilvaron-sim ended, exit code" << exitCode;
        // deleteLater, because this runs inside the process's own signal.
        m_process->deleteLater();
        m_process = nullptr;
        // The terminal has gone with it, even if no hang-up was seen yet.
        m_watcher.stop();
        onGone();
    });
    return line;
}

void SimBackend::stopSimulator()
{
    if (!m_process)
        return;
    // m_process is cleared and the handlers are disconnected first, so the finished handler cannot
    // run onGone or delete the process a second time.
    QProcess *process = std::exchange(m_process, nullptr);
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->closeWriteChannel();
        // Closing the input asks the simulator to end. After 2000 ms it is killed, then awaited
        // for up to 2000 ms more.
        if (!process->waitForFinished(int(kStopTimeout.count()))) {
            process->kill();
            process->waitForFinished(int(kStopTimeout.count()));
        }
    }
    delete process;
}

void SimBackend::onGone()
{
    if (!m_pluggedIn)
        return;
    m_pluggedIn = false;
    qDebug() << "Simulated Tilvaron on" << m_portName << "gone";
    reportRemoval(kComPortInterfaceClass, usbInstance().interfacePath(kComPortInterfaceClass));
    reportNodesChanged();
    emit pluggedInChanged(false);
    // The bootloader's arrival comes after the port's removal, so listeners see the serial side
    // leave first; plugInBootloader then clears the flag.
    if (m_enteringBootloader)
        plugInBootloader();
}

QStringList SimBackend::presentInterfacePaths(const Guid &interfaceClass)
{
    // The DFU class lists the bootloader while it is present, and the COM port class lists the
    // port while it is plugged in. Any other class gives an empty list.
    if (interfaceClass == kDfuInterfaceClass && m_bootloaderPresent)
        return {bootloaderInterfacePath()};
    if (!m_pluggedIn || interfaceClass != kComPortInterfaceClass)
        return {};
    return {usbInstance().interfacePath(kComPortInterfaceClass)};
}

QString SimBackend::registryValue(const QString &keyPath, const QString &valueName)
{
    // Only the PortName value under the simulated device's Device Parameters key is answered, with
    // both names compared without case. It gives the full terminal path, matching serialPorts.
    if (valueName.compare(QLatin1String("PortName"), Qt::CaseInsensitive) != 0
        || keyPath.compare(usbInstance().deviceParametersKey(), Qt::CaseInsensitive) != 0)
        return {};
    return m_portName;
}

QList<SerialPortRecord> SimBackend::serialPorts()
{
    // At most one record, and none while unplugged.
    if (!m_pluggedIn)
        return {};
    SerialPortRecord record;
    // QSerialPort takes a full path as the port name.
    record.portName = m_portName;
    record.serialNumber = QLatin1String(kSerialNumber);
    record.vendorIdentifier = kVendorId;
    record.productIdentifier = kProductId;
    record.description = QStringLiteral("Tilvaron (simulated)");
    record.manufacturer = QStringLiteral("KYR");
    record.standardBaudRates = QSerialPortInfo::standardBaudRates();
    record.systemLocation = m_portName;
    return {record};
}

QList<PresentDevice> SimBackend::presentDevices()
{
    QList<PresentDevice> devices;
    if (m_pluggedIn) {
        // instanceId is USB\VID_0483&PID_5740\KYR.TILVARON_V1. Sections 0 to 1 keep
        // USB\VID_0483&PID_5740, and the first id adds a revision suffix to that.
        const QString id = usbInstance().instanceId().section(QLatin1Char('\\'), 0, 1);
        devices.append(PresentDevice{{id + QStringLiteral("&REV_0200"), id}, kPortsSetupClass});
    }
    if (m_bootloaderPresent) {
        // Built here from the bootloader's ids; toUpper makes the hex digits capital, so 0xdf11
        // gives DF11.
        const QString id = QStringLiteral("USB\\VID_%1&PID_%2")
                               .arg(tilvaronsim::DfuseBootloader::kVendorId, 4, 16, QLatin1Char('0'))
                               .arg(tilvaronsim::DfuseBootloader::kProductId, 4, 16, QLatin1Char('0'))
                               .toUpper();
        devices.append(PresentDevice{{id + QStringLiteral("&REV_2200"), id}, kUsbDeviceSetupClass});
    }
    return devices;
}

ElevatedRun SimBackend::runElevated(WindowHandle, const QString &, const QString &)
{
    // The simulation installs nothing on the system.
    return ElevatedRun{false, std::nullopt, systemErrorText(ENOSYS)};
}

} // namespace platform
