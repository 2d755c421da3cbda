// glib names a member "signals": it comes before Qt's keyword of that name.
#include <umockdev.h>

#include "device/messagelog.h"
#include "embeddedfirmware.h"
#include "eventrecorder.h"
#include "linuxbackend.h"
#include "nativemessagerecorder.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"
#include "tilvaronsimulator.h"

#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace platform;

namespace {

constexpr int kWaitMs = 30000;

constexpr char kComPath[] =
    R"(\\?\USB#VID_0483&PID_5740#KYR.TILVARON_V1#{86E0D1E0-8089-11D0-9CE4-08003E301F73})";
constexpr char kDfuPath[] = R"(\\?\USB#VID_0483&PID_DF11#0&001&007#{01105872-BF45-43BE-8B67-3C0F2B8CF0D9})";
constexpr char kPortKey[] =
    R"(HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_0483&PID_5740\KYR.TILVARON_V1\Device Parameters)";

constexpr char kUsbSyspath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
constexpr char kBootloaderSyspath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-7";

// The mocked device's tty. QSerialPort locks a port through "LCK..<name>" in the first of
// /var/lock, /etc/locks, /var/spool/locks, /var/spool/uucp, /tmp, /var/tmp, /var/lock/lockdev,
// /run/lock and the temporary directory that it may write, outside umockdev's test bed: a name
// of this process alone (the ACM driver numbers its ttys below 256) meets no lock of another run
// or of a real device there.
const QByteArray kTtyName = "ttyACM" + QByteArray::number(256 + ::getpid());
const QByteArray kTtyNode = "/dev/" + kTtyName;
const QByteArray kTtySyspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/" + kTtyName;

// The programming device as the kernel shows it: a USB CDC ACM device with one tty. udev's
// database adds the ID_* properties; without udevd (containers) only sysfs knows them.
QByteArray tilvaronDevice(bool withDatabase)
{
    QByteArray text = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
                      "N: bus/usb/001/004\n"
                      "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/bus/usb/001/004\n"
                      "E: BUSNUM=001\nE: DEVNUM=004\nE: PRODUCT=483/5740/200\n"
                      "A: idVendor=0483\nA: idProduct=5740\nA: serial=KYR.TILVARON_V1\nA: bcdDevice=0200\n"
                      "A: manufacturer=KYR\nA: product=Tilvaron\n";
    if (withDatabase)
        text += "E: ID_VENDOR_ID=0483\nE: ID_MODEL_ID=5740\nE: ID_SERIAL_SHORT=KYR.TILVARON_V1\nE: ID_REVISION=0200\n";
    text += "\n"
            "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0\n"
            "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
            "A: bInterfaceNumber=00\nA: bInterfaceClass=02\n"
            "\n"
            "P: " + kTtySyspath.mid(4) + "\n"
            "N: " + kTtyName + "\n"
            "E: SUBSYSTEM=tty\nE: DEVNAME=" + kTtyNode + "\nE: MAJOR=166\nE: MINOR=0\n";
    if (withDatabase)
        text += "E: ID_VENDOR_ID=0483\nE: ID_MODEL_ID=5740\nE: ID_SERIAL_SHORT=KYR.TILVARON_V1\n"
                "E: ID_USB_INTERFACE_NUM=00\nE: ID_VENDOR=KYR\nE: ID_MODEL=Tilvaron\n";
    return text + "\n";
}

// The STM32 system bootloader: no serial number, so it is named after bus and device number.
QByteArray bootloaderDevice()
{
    return "P: /devices/pci0000:00/0000:00:14.0/usb1/1-7\n"
           "N: bus/usb/001/007\n"
           "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/bus/usb/001/007\n"
           "E: BUSNUM=001\nE: DEVNUM=007\nE: PRODUCT=483/df11/2200\n"
           "A: idVendor=0483\nA: idProduct=df11\nA: bcdDevice=2200\n\n";
}

// Root may open any node; without these capabilities a node's mode bits count for it too.
bool dropFileAccessOverride()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        const quint32 bit = 1u << (capability % 32);
        data[capability / 32].effective &= ~bit;
        data[capability / 32].permitted &= ~bit;
        data[capability / 32].inheritable &= ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// umockdev hands every uevent to a monitor twice, the copy a little later. The backend announces
// a device once (udev repeats an "add" on udevadm trigger, too); the node changes are counted
// once here.
QStringList distinctLines(const NativeMessageRecorder &filter)
{
    QStringList lines = filter.lines();
    lines.removeDuplicates();
    return lines;
}

QStringList portNames(const QList<SerialPortRecord> &ports)
{
    QStringList names;
    for (const SerialPortRecord &port : ports)
        names.append(port.portName);
    return names;
}

} // namespace

// Serves the simulated device on the master side of umockdev's pseudo-terminal for a tty node.
class MasterSideLink : public QObject
{
public:
    MasterSideLink(int masterFd, tilvaronsim::TilvaronSimulator &simulator)
        : m_fd(masterFd), m_simulator(simulator), m_notifier(masterFd, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { serve(); });
    }

private:
    void serve()
    {
        char buffer[512];
        const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
        if (count <= 0) {
            m_notifier.setEnabled(false);
            return;
        }
        for (const tilvaronsim::Transmission &reply : m_simulator.receive(QByteArrayView(buffer, count))) {
            if (!reply.bytes.isEmpty())
                QVERIFY(::write(m_fd, reply.bytes.constData(), size_t(reply.bytes.size())) == reply.bytes.size());
        }
    }

    int m_fd;
    tilvaronsim::TilvaronSimulator &m_simulator;
    QSocketNotifier m_notifier;
};

// The linux backend against devices mocked by umockdev (run under umockdev-wrapper): what it
// enumerates, names and announces, and the device link on top of it.
class TestLinuxBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void enumeratesTheDevice_data();
    void enumeratesTheDevice();
    void announcesArrivalAndRemoval();
    void bootloaderArrivesAndLeaves();
    void bootloaderNodeTheUserCannotOpen();
    void deviceLinkConnectsThroughTheMockedTty_data();
    void deviceLinkConnectsThroughTheMockedTty();
    void ttyNodeTheUserCannotOpen();

private:
    void add(const QByteArray &devices);
    // Makes a node of the test bed unreadable and unwritable for its owner.
    void lockNode(const char *devNode);

    UMockdevTestbed *m_testbed = nullptr;
    bool m_modeBitsCount = false;
};

void TestLinuxBackend::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(qEnvironmentVariable("LD_PRELOAD").contains("umockdev"), "run under umockdev-wrapper");
    m_modeBitsCount = geteuid() != 0 || dropFileAccessOverride();
}

void TestLinuxBackend::init()
{
    m_testbed = umockdev_testbed_new();
    QVERIFY(umockdev_in_mock_environment());
}

void TestLinuxBackend::cleanup()
{
    g_clear_object(&m_testbed);
}

void TestLinuxBackend::add(const QByteArray &devices)
{
    GError *error = nullptr;
    const bool added = umockdev_testbed_add_from_string(m_testbed, devices.constData(), &error);
    const QString message = error ? QString::fromUtf8(error->message) : QString();
    g_clear_error(&error);
    QVERIFY2(added, qPrintable(message));
}

void TestLinuxBackend::lockNode(const char *devNode)
{
    if (!m_modeBitsCount)
        QSKIP("the file access override of root cannot be dropped here");
    gchar *root = umockdev_testbed_get_root_dir(m_testbed);
    const QByteArray node = QByteArray(root) + devNode;
    g_free(root);
    QCOMPARE(::chmod(node.constData(), 0), 0);
}

void TestLinuxBackend::enumeratesTheDevice_data()
{
    QTest::addColumn<bool>("withDatabase");
    QTest::newRow("udev database") << true;
    QTest::newRow("sysfs only") << false;
}

void TestLinuxBackend::enumeratesTheDevice()
{
    QFETCH(bool, withDatabase);
    add(tilvaronDevice(withDatabase));
    add(bootloaderDevice());
    LinuxBackend backend;

    QCOMPARE(backend.presentInterfacePaths(kComPortInterfaceClass), QStringList{kComPath});
    QCOMPARE(backend.registryValue(kPortKey, "PortName"), QString(kTtyName));
    QCOMPARE(backend.registryValue(QString(kPortKey).toLower(), "portname"), QString(kTtyName));
    QCOMPARE(backend.registryValue(kPortKey, "FriendlyName"), QString());
    QCOMPARE(backend.presentInterfacePaths(kDfuInterfaceClass), QStringList{kDfuPath});

    // The fields the device search matches, whether udev's database has them or not.
    const QList<SerialPortRecord> ports = backend.serialPorts();
    QCOMPARE(portNames(ports), QStringList{kTtyName});
    QCOMPARE(ports[0].serialNumber, QString("KYR.TILVARON_V1"));
    QCOMPARE(ports[0].vendorIdentifier, std::optional<quint16>(0x0483));
    QCOMPARE(ports[0].productIdentifier, std::optional<quint16>(0x5740));
    QCOMPARE(ports[0].systemLocation, QString(kTtyNode));

    QStringList hardwareIds;
    bool accessible = true;
    for (const PresentDevice &device : backend.presentDevices()) {
        hardwareIds += device.hardwareIds;
        accessible = accessible && device.classGuid.has_value();
    }
    hardwareIds.sort();
    QCOMPARE(hardwareIds, (QStringList{R"(USB\VID_0483&PID_5740)", R"(USB\VID_0483&PID_5740&REV_0200)",
                                       R"(USB\VID_0483&PID_DF11)", R"(USB\VID_0483&PID_DF11&REV_2200)"}));
    QVERIFY(accessible);
}

void TestLinuxBackend::announcesArrivalAndRemoval()
{
    LinuxBackend backend;
    NativeMessageRecorder filter;
    const NotificationHandle com = backend.registerDeviceNotification(9, DeviceInterfaceBroadcast::filter(kComPortInterfaceClass));
    const NotificationHandle dfu = backend.registerDeviceNotification(9, DeviceInterfaceBroadcast::filter(kDfuInterfaceClass));
    QVERIFY(com && dfu);

    // Plugged in: the kernel announces the USB device, then its tty.
    add(tilvaronDevice(false));
    umockdev_testbed_uevent(m_testbed, kUsbSyspath, "add");
    umockdev_testbed_uevent(m_testbed, kTtySyspath.constData(), "add");
    const QStringList arrived{"0 219 7 -", QStringLiteral("9 219 8000 ") + kComPath};
    QTRY_COMPARE_WITH_TIMEOUT(distinctLines(filter), arrived, kWaitMs);
    QCOMPARE(backend.registryValue(kPortKey, "PortName"), QString(kTtyName));

    // Unplugged: the removals name the interface although its sysfs entries are gone.
    filter.entries.clear();
    umockdev_testbed_uevent(m_testbed, kTtySyspath.constData(), "remove");
    umockdev_testbed_uevent(m_testbed, kUsbSyspath, "remove");
    umockdev_testbed_remove_device(m_testbed, kUsbSyspath);
    const QStringList removed{QStringLiteral("9 219 8004 ") + kComPath, "0 219 7 -"};
    QTRY_COMPARE_WITH_TIMEOUT(distinctLines(filter), removed, kWaitMs);
    QVERIFY(backend.presentInterfacePaths(kComPortInterfaceClass).isEmpty());

    // Changes of other ttys and uevents other than add and remove say nothing.
    filter.entries.clear();
    add("P: /devices/virtual/tty/ttyS9\nN: ttyS9\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyS9\n\n");
    umockdev_testbed_uevent(m_testbed, "/sys/devices/virtual/tty/ttyS9", "add");
    umockdev_testbed_uevent(m_testbed, "/sys/devices/virtual/tty/ttyS9", "change");
    add("P: /devices/pci0000:00/0000:00:14.0/usb1/1-3\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
        "E: BUSNUM=001\nE: DEVNUM=005\nA: idVendor=046d\nA: idProduct=c077\n\n");
    umockdev_testbed_uevent(m_testbed, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3", "add");
    QTRY_COMPARE_WITH_TIMEOUT(distinctLines(filter), QStringList{"0 219 7 -"}, kWaitMs);

    QVERIFY(backend.unregisterDeviceNotification(com));
    QVERIFY(backend.unregisterDeviceNotification(dfu));
}

void TestLinuxBackend::bootloaderArrivesAndLeaves()
{
    LinuxBackend backend;
    NativeMessageRecorder filter;
    const NotificationHandle dfu = backend.registerDeviceNotification(9, DeviceInterfaceBroadcast::filter(kDfuInterfaceClass));
    QVERIFY(dfu);

    add(bootloaderDevice());
    umockdev_testbed_uevent(m_testbed, kBootloaderSyspath, "add");
    QTRY_COMPARE_WITH_TIMEOUT(distinctLines(filter), (QStringList{QStringLiteral("9 219 8000 ") + kDfuPath, "0 219 7 -"}),
                              kWaitMs);

    filter.entries.clear();
    umockdev_testbed_uevent(m_testbed, kBootloaderSyspath, "remove");
    umockdev_testbed_remove_device(m_testbed, kBootloaderSyspath);
    QTRY_COMPARE_WITH_TIMEOUT(distinctLines(filter), (QStringList{QStringLiteral("9 219 8004 ") + kDfuPath, "0 219 7 -"}),
                              kWaitMs);
    QVERIFY(backend.presentInterfacePaths(kDfuInterfaceClass).isEmpty());
    QVERIFY(backend.unregisterDeviceNotification(dfu));
}

void TestLinuxBackend::bootloaderNodeTheUserCannotOpen()
{
    add(bootloaderDevice());
    lockNode("/dev/bus/usb/001/007");
    LinuxBackend backend;
    NativeMessageRecorder filter;
    const NotificationHandle dfu = backend.registerDeviceNotification(9, DeviceInterfaceBroadcast::filter(kDfuInterfaceClass));

    // Present but not the user's: no DFU interface and no driver class, so the driver check
    // offers the installation.
    QVERIFY(backend.presentInterfacePaths(kDfuInterfaceClass).isEmpty());
    const QList<PresentDevice> devices = backend.presentDevices();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices[0].hardwareIds.first(), QString(R"(USB\VID_0483&PID_DF11&REV_2200)"));
    QVERIFY(!devices[0].classGuid);

    // Its arrival is only a change of the device nodes.
    umockdev_testbed_uevent(m_testbed, kBootloaderSyspath, "add");
    QTRY_COMPARE_WITH_TIMEOUT(distinctLines(filter), QStringList{"0 219 7 -"}, kWaitMs);
    backend.unregisterDeviceNotification(dfu);
}

void TestLinuxBackend::deviceLinkConnectsThroughTheMockedTty_data()
{
    QTest::addColumn<bool>("withDatabase");
    QTest::newRow("udev database") << true;
    QTest::newRow("sysfs only") << false;
}

void TestLinuxBackend::deviceLinkConnectsThroughTheMockedTty()
{
    QFETCH(bool, withDatabase);
    add(tilvaronDevice(withDatabase));
    const int master = umockdev_testbed_get_dev_fd(m_testbed, kTtyNode.constData());
    QVERIFY(master >= 0);
    tilvaronsim::TilvaronSimulator simulator(1);
    MasterSideLink link(master, simulator);

    installBackend(std::make_unique<LinuxBackend>());
    {
        TilvaronComm comm(nullptr);
        EventRecorder recorder(comm);
        QSignalSpy offers(&comm, &DeviceComm::obsoleteFw);
        MessageLog log;
        comm.startDetection(1);

        // Present at start: found, opened, and its firmware version read over the tty.
        QVERIFY(recorder.waitFor<TilvaronConnection>(2, kWaitMs));
        auto events = recorder.eventsOf<TilvaronConnection>();
        QCOMPARE(events[0]->state, 1);
        QCOMPARE(events[0]->statusText, QString("Tilvaron connected to " + kTtyName + "."));
        QCOMPARE(events[1]->state, 2);
        QVERIFY2(events[1]->firmwareText.startsWith("Tilvaron FW Version "), qPrintable(events[1]->firmwareText));
        // Its firmware is older than the embedded image, but a placeholder is never offered to a
        // real device.
        if (embeddedfirmware::isPlaceholder()) {
            QTRY_VERIFY_WITH_TIMEOUT(log.contains("The embedded firmware image is a placeholder, not the maker's "
                                                  "firmware: no update offered"),
                                     kWaitMs);
            QCOMPARE(offers.size(), 0);
        }

        // Unplugged: the removal closes the port.
        umockdev_testbed_uevent(m_testbed, kTtySyspath.constData(), "remove");
        QVERIFY(recorder.waitFor<TilvaronConnection>(3, kWaitMs));
        events = recorder.eventsOf<TilvaronConnection>();
        QCOMPARE(events[2]->state, -1);
        QCOMPARE(events[2]->statusText, QString("Tilvaron disconnected."));
    }
    installBackend(std::unique_ptr<Backend>());
}

void TestLinuxBackend::ttyNodeTheUserCannotOpen()
{
    add(tilvaronDevice(false));
    lockNode(kTtyNode.constData());

    installBackend(std::make_unique<LinuxBackend>());
    {
        TilvaronComm comm(nullptr);
        EventRecorder recorder(comm);
        comm.startDetection(1);

        // Found by its serial number, but the port does not open: the status says so.
        QVERIFY(recorder.waitFor<TilvaronConnection>(1, kWaitMs));
        const auto events = recorder.eventsOf<TilvaronConnection>();
        QCOMPARE(events[0]->state, 0);
        QCOMPARE(events[0]->statusText, QString("Tilvaron connected to " + kTtyName + ", but failed to open port."));
    }
    installBackend(std::unique_ptr<Backend>());
}

QTEST_GUILESS_MAIN(TestLinuxBackend)
#include "tst_linuxbackend.moc"
