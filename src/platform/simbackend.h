#pragma once

#include "backend.h"
#include "ptyhangupwatcher.h"
#include "usbinstance.h"

#include <QMutex>

#include <chrono>
#include <memory>

class QProcess;
namespace tilvaronsim {
class DfuseBootloader;
}

namespace platform {

// The simulated programming device as the only device of the system: a tilvaron-sim serving on a
// pseudo-terminal, reported as a plugged-in USB serial port with the device's serial number.
// It attaches to the terminal that CORVASEL_SIM_PTY names, or starts the simulator (CORVASEL_SIM,
// else next to the build tree, else on PATH) with the arguments of CORVASEL_SIM_ARGS. When the
// simulator closes its side, the port is reported removed.
//
// The firmware-update request sends the simulated device into its DFU bootloader: the port is
// removed and a simulated DfuSe bootloader (0483:DF11) arrives, which the download engine reaches
// through libusb's calls answered in process (the engine is the same; only the USB below it is
// simulated, chosen for the whole process by making this backend). After the leave request the
// bootloader goes and the simulator is started again, reporting the version of what was written.
// Only a simulator started here can be updated so.
class SimBackend : public Backend
{
    Q_OBJECT

public:
    static constexpr char kPtyVariable[] = "CORVASEL_SIM_PTY";
    static constexpr char kExecutableVariable[] = "CORVASEL_SIM";
    static constexpr char kArgumentsVariable[] = "CORVASEL_SIM_ARGS";
    static constexpr char kSerialNumber[] = "KYR.TILVARON_V1";
    static constexpr quint16 kVendorId = 0x0483;
    static constexpr quint16 kProductId = 0x5740;
    static constexpr std::chrono::milliseconds kStartTimeout{5000};
    static constexpr std::chrono::milliseconds kStopTimeout{2000};

    // Plugs the device in at once.
    explicit SimBackend(QObject *parent = nullptr);
    ~SimBackend() override;

    // Attaches or starts a simulator and reports its arrival; false (and a warning) when none
    // could be had. Plugging in while plugged in changes nothing.
    bool plugIn();
    // A started simulator is asked to end (its input is closed) and the removal follows when its
    // terminal hangs up; an attached one is let go at once.
    void unplug();
    bool isPluggedIn() const { return m_pluggedIn; }
    // The terminal of the simulator, also after it has gone (until the next plug-in).
    QString portName() const { return m_portName; }

    // The bootloader arriving as a board in bootloader mode does (nothing asked for it), or
    // plugged in again after a failed download; and pulled out.
    void plugInBootloader();
    void unplugBootloader();
    bool isBootloaderPresent() const;
    // Its flash, its faults and its pace, for tests.
    tilvaronsim::DfuseBootloader &bootloader() { return *m_bootloader; }
    static QString bootloaderInterfacePath();

    QStringList presentInterfacePaths(const Guid &interfaceClass) override;
    QString registryValue(const QString &keyPath, const QString &valueName) override;
    QList<SerialPortRecord> serialPorts() override;
    QList<PresentDevice> presentDevices() override;
    ElevatedRun runElevated(WindowHandle owner, const QString &program, const QString &parameters) override;
    bool reachesRealDevices() const override { return false; }
    // An attached simulator goes into a bootloader of its own, which this process cannot reach,
    // and is not started again with what was written.
    QString firmwareUpdateObstacle() const override;

    static UsbInstance usbInstance();

signals:
    void pluggedInChanged(bool pluggedIn);
    void bootloaderChanged(bool present);

private:
    // What the bootloader's handlers (on the download's thread) reach; cleared when the backend goes.
    struct Relay {
        QMutex mutex; //!< Protects backend
        SimBackend *backend = nullptr;
    };

    QString startSimulator();
    void stopSimulator();
    void onGone();
    void readSimulatorLines();
    void onBootloaderLeft(const QByteArray &flash);
    void onBootloaderGone();

    QProcess *m_process = nullptr;
    PtyHangupWatcher m_watcher;
    QString m_portName;
    bool m_pluggedIn = false;
    bool m_attached = false;           // to a simulator served by someone else (the last plug-in)
    std::shared_ptr<tilvaronsim::DfuseBootloader> m_bootloader;
    std::shared_ptr<Relay> m_relay;
    bool m_enteringBootloader = false; // the simulator announced its bootloader
    bool m_bootloaderPresent = false;  // as reported to the link
    QStringList m_firmwareArguments;   // the version of what the bootloader got written
};

} // namespace platform
