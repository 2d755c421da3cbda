#pragma once

#include "platform/platformtypes.h"
#include "windowsmessagehandler.h"

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <limits>

class QSerialPort;
class QWidget;
class TilvaronEvent;
namespace platform {
struct Guid;
struct PresentDevice;
}

// The device link: owns the programming device's serial port, splits what it receives into
// frames, writes the frames the protocol layer produces and posts device events. What a frame
// means is left to the concrete link.
class DeviceComm : public QObject
{
    Q_OBJECT

public:
    explicit DeviceComm(QWidget *window);
    ~DeviceComm() override;

    // Any thread: posts a copy of the event through signalEvent.
    void postEvent(const TilvaronEvent &event) const;
    // An error for the user, shown as a critical message box.
    void postErrorMessage(const QString &title, const QString &text) const;

    // Once, after the main window exists: registers for device notifications and reports the
    // devices already present (devicecomm_detection.cpp).
    void startDetection(platform::WindowHandle windowHandle);
    // A running firmware download ends at its next poll; called when the window closes and when
    // the link goes, so that nothing waits for a download that cannot finish.
    void stopFirmwareDownload();
    void onDeviceRemoval(QString interfacePath);
    QString portNameFromRegistry(const QString &interfacePath);
    void logSerialPorts();

    // Any thread: this program has just asked the device to restart into its bootloader (the
    // command has been written), so the first bootloader that arrives within
    // kUpdateArrivalWindow is ours and is written at once; any later one is asked about.
    void noteFirmwareUpdateRequested();
    // The user said yes to an unasked bootloader. While another download runs it is asked about
    // again (unaskedBootloader) once that download has ended, unless it went away meanwhile.
    void startAskedFirmwareDownload(const QString &interfacePath);

    static constexpr std::chrono::milliseconds kUpdateArrivalWindow{60000};
    // How long the device must stay silent before an incomplete frame is taken for lost. Far
    // above the slowest split of one reply seen on a loaded host (the halves of a reply come
    // one USB packet apart, but a busy machine can read them hundreds of ms apart), and below
    // the task's 2 s wait for a reply, which still bounds a half that never comes.
    static constexpr std::chrono::milliseconds kPartialFrameGap{1000};

signals:
    void obsoleteFw(QString text);
    // A bootloader arrived that this program did not ask for (any STM32 in bootloader mode has
    // the same ID): the window asks before anything is written to it.
    void unaskedBootloader(QString interfacePath);
    // A bootloader went away: a question about it has nothing left to ask about.
    void bootloaderRemoved(QString interfacePath);
    // One complete outgoing frame; always delivered queued to onWriteData.
    void writeDataRequest(QByteArray data);
    void signalEvent(QSharedPointer<TilvaronEvent> event) const;

private slots:
    void readData();

public slots:
    void onWindowsMessageReceived(platform::MessageCode message, platform::WParam wParam,
                                  platform::LParam lParam);
    virtual void onDfuProgress(const QString &desc, qulonglong curr, qulonglong max) const = 0;
    // The end of a firmware download with UsbDfu::update's result and, for a failure, the
    // message that led to it; nothing to say by default.
    virtual void onDfuFinished(int result, const QString &message) const;
    void onWriteData(QByteArray data);

protected:
    // With true: consume exactly the one complete frame at the front of rxBuffer.
    // With false: discard all of rxBuffer.
    virtual void onDataReceived(bool complete) = 0;
    // The bytes of one receive notification: appended to rxBuffer, then split.
    void appendReceived(const QByteArray &bytes);
    // Hands every complete frame at the front of rxBuffer to onDataReceived and skips bytes that
    // cannot begin a frame; an incomplete frame stays for the next receive notification.
    void consumeFrames();
    virtual bool isOwnDevice(const QString &serialNumber) = 0;
    virtual void onConnected(bool opened, const QString &portName) = 0;
    virtual void onDisconnected() = 0;

    QWidget *window = nullptr;
    // Received bytes not yet consumed as frames: at most the start of one incomplete frame
    // between two receive notifications.
    QByteArray rxBuffer;
    QString portName;
    platform::WindowHandle windowHandle = 0;
    QSerialPort *serialPort = nullptr;
    platform::NotificationHandle comPortNotification = 0;
    platform::NotificationHandle dfuNotification = 0;
    WindowsMessageHandler windowsMessageHandler;
    // Steady-clock milliseconds until which an arriving bootloader counts as asked for.
    std::atomic<qint64> updateArrivalDeadline{std::numeric_limits<qint64>::min()};
    // Runs while rxBuffer holds an incomplete frame; restarted by every receive notification.
    QTimer partialFrameTimer;

private:
    // The incomplete frame in rxBuffer got no further byte within partialFrameTimer's gap.
    void dropPartialFrame();
    // Removes the bytes in front of the next place where a frame could begin (all of them
    // when there is none), with the malformed-data debug line; from is the first place tried.
    void skipToFrameStart(qsizetype from);

    platform::NotificationHandle registerDeviceNotifications(const platform::Guid &interfaceClass);
    void releaseDeviceNotifications();
    void onDeviceArrival(QString interfacePath);
    void onBootloaderArrival(const QString &interfacePath);
    // Runs the firmware download of a bootloader on the global thread pool, one at a time;
    // false when another download runs. The engine finds the bootloader by its USB IDs itself.
    // Every path here has asked refusesEmbeddedFirmware once already.
    bool startFirmwareDownload();
    bool updateArrivalExpected() const;
    // A frame has been handed to the port whole: the update command opens the arrival window.
    void noteFrameWritten(const QByteArray &frame);
    // The download gate is open again: the bootloader the user said yes to meanwhile is asked
    // about once more.
    void onDownloadJobEnded();

    // An unasked bootloader the user agreed to while another download ran.
    QString bootloaderAskedDuringDownload;

protected:
    // True, with a debug line naming what is left undone, when the embedded firmware image must
    // not reach the devices of the process's platform (a placeholder, real devices). A link that
    // no platform opened (no backend) counts as simulated: the application opens its links
    // through the platform only.
    bool refusesEmbeddedFirmware(const char *undone) const;

public:
    // The bootloader's driver (devicecomm_dfudriver.cpp): present without one, and installing it.
    bool needsDfuDriverInstall();
    void installDfuDriver();
    // Whether the device's first hardware ID holds "VID_" + vid and "PID_" + pid.
    static bool deviceMatchesVidPid(const platform::PresentDevice &device, QStringView vid, QStringView pid);
};
