#include "simbackend.h"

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

namespace platform {

namespace {

// Setup class of serial ports, which the simulated device is one of.
constexpr Guid kPortsSetupClass{
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

constexpr char kSimulatorName[] = "tilvaron-sim";
// How many folders above the application's the build tree's tools/ folder is looked for.
constexpr int kBuildTreeDepth = 4;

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
        if (!dir.cdUp())
            break;
    }
    return QStandardPaths::findExecutable(QLatin1String(kSimulatorName));
}

bool isTerminalPath(const QString &path)
{
    return QDir::isAbsolutePath(path) && QFileInfo::exists(path) && !QFileInfo(path).isDir();
}

} // namespace

SimBackend::SimBackend(QObject *parent) : Backend(parent), m_watcher(this)
{
    connect(&m_watcher, &PtyHangupWatcher::hungUp, this, &SimBackend::onGone);
    plugIn();
}

SimBackend::~SimBackend()
{
    // Going away is not an unplug: nobody is told.
    m_watcher.disconnect(this);
    m_watcher.stop();
    stopSimulator();
}

UsbInstance SimBackend::usbInstance()
{
    return UsbInstance{kVendorId, kProductId, std::nullopt, QLatin1String(kSerialNumber)};
}

bool SimBackend::plugIn()
{
    if (m_pluggedIn)
        return true;

    const QString attachTo = qEnvironmentVariable(kPtyVariable);
    const QString terminal = attachTo.isEmpty() ? startSimulator() : attachTo;
    if (terminal.isEmpty() || !m_watcher.watch(terminal)) {
        stopSimulator();
        return false;
    }
    m_portName = terminal;
    m_pluggedIn = true;
    qDebug() << "Simulated Tilvaron on" << terminal;
    reportArrival(kComPortInterfaceClass, usbInstance().interfacePath(kComPortInterfaceClass));
    reportNodesChanged();
    emit pluggedInChanged(true);
    return true;
}

void SimBackend::unplug()
{
    if (!m_pluggedIn)
        return;
    if (m_process) {
        m_process->closeWriteChannel();
        return;
    }
    m_watcher.stop();
    onGone();
}

QString SimBackend::startSimulator()
{
    stopSimulator();
    const QString program = findSimulator();
    if (program.isEmpty()) {
        qWarning() << "tilvaron-sim not found: set" << kExecutableVariable << "to its path";
        return {};
    }

    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(program, QProcess::splitCommand(qEnvironmentVariable(kArgumentsVariable)));
    if (!m_process->waitForStarted(int(kStartTimeout.count()))) {
        qWarning() << "tilvaron-sim did not start:" << program << m_process->errorString();
        return {};
    }

    // Its first line names the terminal it serves on.
    const QDeadlineTimer deadline(kStartTimeout);
    while (!m_process->canReadLine() && !deadline.hasExpired()
           && m_process->state() == QProcess::Running)
        m_process->waitForReadyRead(int(deadline.remainingTime()));
    const QString line = QString::fromLocal8Bit(m_process->readLine()).trimmed();
    if (!isTerminalPath(line)) {
        qWarning() << "tilvaron-sim named no terminal on its first line:" << line;
        return {};
    }

    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
        while (m_process->canReadLine())
            qDebug() << "tilvaron-sim:" << QString::fromLocal8Bit(m_process->readLine()).trimmed();
    });
    connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        if (status == QProcess::CrashExit)
            qDebug() << "tilvaron-sim crashed";
        else
            qDebug() << "tilvaron-sim ended, exit code" << exitCode;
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
    QProcess *process = std::exchange(m_process, nullptr);
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->closeWriteChannel();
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
}

QStringList SimBackend::presentInterfacePaths(const Guid &interfaceClass)
{
    if (!m_pluggedIn || interfaceClass != kComPortInterfaceClass)
        return {};
    return {usbInstance().interfacePath(kComPortInterfaceClass)};
}

QString SimBackend::registryValue(const QString &keyPath, const QString &valueName)
{
    if (valueName.compare(QLatin1String("PortName"), Qt::CaseInsensitive) != 0
        || keyPath.compare(usbInstance().deviceParametersKey(), Qt::CaseInsensitive) != 0)
        return {};
    return m_portName;
}

QList<SerialPortRecord> SimBackend::serialPorts()
{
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
    if (!m_pluggedIn)
        return {};
    const QString id = usbInstance().instanceId().section(QLatin1Char('\\'), 0, 1);
    return {PresentDevice{{id + QStringLiteral("&REV_0200"), id}, kPortsSetupClass}};
}

ElevatedRun SimBackend::runElevated(WindowHandle, const QString &, const QString &)
{
    // The simulation installs nothing on the system.
    return ElevatedRun{false, std::nullopt, systemErrorText(ENOSYS)};
}

} // namespace platform
