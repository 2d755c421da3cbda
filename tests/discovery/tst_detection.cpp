/*
 * Drives DeviceComm's device detection against FakePlatformBackend, which scripts the platform's
 * answers (present interfaces, registry values, serial port lists, present devices) and records
 * each question it is asked as a string in one timeline. RecordingLink subclasses the link to
 * expose its protected state and to write its connect, disconnect and received-frame reactions
 * into that same timeline. The DTR observer installed in init adds "DTR on" and "DTR off", so a
 * test can check the order across all of them. A PtyPair gives the link a real terminal to open:
 * bytes written to its master reach the link through the slave path, and TerminalProbe counts what
 * waits there unread. A typical test builds a link, calls startDetection, clears the timeline,
 * injects an arrival, removal or message, then compares the filtered calls and the MessageLog
 * lines with the expected ones.
 */
#include "devicecomm.h"
#include "device/messagelog.h"
#include "device/ptypair.h"
#include "driverinstalldialogs.h"
#include "fakeplatformbackend.h"
#include "firmwaredownloadgate.h"
#include "ptymodemlines.h"
#include "tilvaronprotocol.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSerialPort>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace platform;

namespace {

// Window handle given to startDetection; it appears as the 77 in the expected "register 77 ..."
// calls and as the window of the messages built in messageLines.
constexpr WindowHandle kWindow = 77;
// RecordingLink::isOwnDevice compares with this exactly, so a lower-case copy of it is not the
// device.
const QString kSerialNumber = QStringLiteral("KYR.TILVARON_V1");
const QString kCom = kComPortInterfaceClass.toString();
const QString kDfu = kDfuInterfaceClass.toString();
// Maps to kDeviceKey: the leading "\\?" becomes the Enum key, each "#" becomes a backslash and the
// COM class becomes "Device Parameters", as the registryKey rows trace.
const QString kDevicePath = "\\\\?\\USB#VID_0483&PID_5740#KYR.TILVARON_V1#" + kCom;
const QString kDeviceKey = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0483&PID_5740\\KYR.TILVARON_V1\\Device Parameters");
// Only the COM class is replaced in a path, so this bootloader path's key keeps the DFU class at
// its end.
const QString kDfuPath = "\\\\?\\USB#VID_0483&PID_DF11#3574364C3034#" + kDfu;
const QString kDfuKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0483&PID_DF11\\3574364C3034\\" + kDfu;
// A second programming device (same serial number) on a port of another name.
const QString kSecondDevicePath = "\\\\?\\USB#VID_0483&PID_5740#7&2B3C#" + kCom;
// scriptDevice never sets a name under this key; only secondDevicePortWhileOneIsOpen gives it one.
const QString kSecondDeviceKey = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0483&PID_5740\\7&2B3C\\Device Parameters");
// A port of another vendor; removal names it ttyUSB7, so its removal resolves to a port that is
// not the open one.
const QString kOtherPath = "\\\\?\\USB#VID_0403&PID_6001#FT1#" + kCom;
const QString kOtherKey = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6001\\FT1\\Device Parameters");
// A bootloader arrival starts a real download (no device answers, so it ends at once).
constexpr int kDownloadEndMs = 30000;

// The device link with the device test of the programming device; its reactions go into the
// fake's timeline, so their order against the platform questions is visible.
class RecordingLink : public DeviceComm
{
public:
    // The fake is held by reference and must outlive the link; each test builds its link after
    // init has installed the fake.
    explicit RecordingLink(FakePlatformBackend &fake) : DeviceComm(nullptr), m_fake(fake) {}

    // Read-only views of DeviceComm's protected state, so a test can check the port, the recorded
    // name, the receive buffer and both notification handles after an event.
    QSerialPort *port() const { return serialPort; }
    QString recordedPortName() const { return portName; }
    int bufferedBytes() const { return int(rxBuffer.size()); }
    // A long interval keeps the partial-frame timer from dropping buffered bytes on its own.
    void setPartialFrameGap(int ms) { partialFrameTimer.setInterval(ms); }
    NotificationHandle comRegistration() const { return comPortNotification; }
    NotificationHandle dfuRegistration() const { return dfuNotification; }
    // As if the update command had been sent longer ago than the arrival window.
    void expireUpdateRequest() { updateArrivalDeadline = QDeadlineTimer::current().deadline() - 1; }

    // Progress reports are not part of any expected timeline, so nothing is noted.
    void onDfuProgress(const QString &, qulonglong, qulonglong) const override {}

protected:
    // Each frame handed over goes into the timeline as "received <hex>".
    void onDataReceived(bool complete) override
    {
        // A complete frame's length comes from bytes 2 and 3 through tilvaron::readU16; when
        // complete is false the whole buffer counts, so those bytes are dropped without a timeline
        // entry.
        const int length = complete ? tilvaron::readU16(rxBuffer.constData() + 2) : int(rxBuffer.size());
        if (complete)
            m_fake.note(QStringLiteral("received ") + QString::fromLatin1(rxBuffer.left(length).toHex()));
        // Consumed bytes leave the buffer, so the next frame starts at offset 0 and bufferedBytes
        // shows only what still waits.
        rxBuffer.remove(0, length);
    }
    bool isOwnDevice(const QString &serialNumber) override { return serialNumber == kSerialNumber; }
    void onConnected(bool opened, const QString &name) override
    {
        m_fake.note(QStringLiteral("onConnected %1 %2").arg(opened ? "true" : "false", name));
    }
    void onDisconnected() override { m_fake.note(QStringLiteral("onDisconnected")); }

private:
    FakePlatformBackend &m_fake;
};

// Only the link's reactions and the driver check out of the timeline.
QStringList reactions(const QStringList &calls)
{
    // Platform questions such as register, registry and serialPorts, and the DTR lines, are
    // dropped, so a comparison sees only whether the link connected, disconnected or checked
    // drivers.
    QStringList kept;
    for (const QString &call : calls)
        if (call.startsWith("onConnected") || call.startsWith("onDisconnected") || call == "presentDevices")
            kept.append(call);
    return kept;
}

// The link's reactions, the DTR changes and the frames received, in their order.
QStringList linkTimeline(const QStringList &calls)
{
    QStringList kept;
    for (const QString &call : calls)
        if (call.startsWith("onConnected") || call.startsWith("onDisconnected") || call.startsWith("DTR")
            || call.startsWith("received"))
            kept.append(call);
    return kept;
}

// A reply frame as the device sends it: a button frame with this data.
QByteArray buttonFrame(quint8 data)
{
    // Four fixed header bytes, the data byte and three zero bytes: 8 bytes per frame, so two stale
    // frames make the 16 that TerminalProbe waits for.
    return QByteArray::fromHex("62000800") + QByteArray(1, char(data)) + QByteArray(3, '\0');
}

QString received(const QByteArray &frame)
{
    // Builds the same string onDataReceived notes for a complete frame, so expected timelines can
    // name frames by their content.
    return QStringLiteral("received ") + QString::fromLatin1(frame.toHex());
}

// The slave side of a terminal held open without reading, to see what waits in its input.
class TerminalProbe
{
public:
    // Opens the slave non-blocking and without taking it as controlling terminal; this descriptor
    // never reads, so written bytes stay queued where waiting can count them.
    explicit TerminalProbe(const QString &path) : fd(::open(qPrintable(path), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~TerminalProbe()
    {
        if (fd >= 0)
            ::close(fd);
    }
    TerminalProbe(const TerminalProbe &) = delete;
    TerminalProbe &operator=(const TerminalProbe &) = delete;

    bool isValid() const { return fd >= 0; }
    int waiting() const
    {
        // FIONREAD gives the count of queued input bytes; a failed ioctl yields -1, which no count
        // the tests wait for equals.
        int n = -1;
        return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
    }

private:
    int fd;
};

QStringList withTerminal(QStringList lines, const QString &terminal)
{
    // The slave path differs from run to run, so expected lines use "<pty>" and get the real path
    // only here.
    lines.replaceInStrings(QStringLiteral("<pty>"), terminal);
    return lines;
}

QStringList deviceLines(const QStringList &lines)
{
    QStringList kept;
    // Lines starting with either DFU prefix are dropped, leaving only the message lines that
    // messageLines compares.
    for (const QString &line : lines)
        if (!line.startsWith("Žádné DFU") && !line.startsWith("Nalezeno DFU"))
            kept.append(line);
    return kept;
}

} // namespace

// Finding the programming device and following it, against a scripted platform.
class TestDetection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startupOrder_data();
    void startupOrder();
    void arrival_data();
    void arrival();
    void arrivalWhilePortOpen();
    void secondDevicePortWhileOneIsOpen();
    void openDiscardsWaitingBytesAndSwitchesDtrOn();
    void removalSwitchesDtrOffBeforeClosing();
    void removalForgetsAPartialFrame();
    void devNodesChanged_data();
    void devNodesChanged();
    void messageLines_data();
    void messageLines();
    void otherEventTypeIgnored();
    void removal_data();
    void removal();
    void registryKey_data();
    void registryKey();
    void secondBootloaderArrivalIgnored();
    void bootloaderWrittenOnlyWhenAskedFor_data();
    void bootloaderWrittenOnlyWhenAskedFor();
    void serialPortLog_data();
    void serialPortLog();
    void destructionReleasesRegistrations();

private:
    // A fake with the device on a served terminal: present, named in the registry, listed.
    void scriptDevice(const QString &terminal, const QString &serialNumber = kSerialNumber);

    // Replaced by a freshly installed fake in each init.
    FakePlatformBackend *fake = nullptr;
    // One terminal pair serves every test function; init only checks that it opened.
    PtyPair pty;
};

void TestDetection::init()
{
    QVERIFY(pty.isValid());
    fake = FakePlatformBackend::install();
    // The DTR observer set below works only once the ptymodemlines hook is in place.
    QVERIFY(ptymodemlines::installed());
    // The port is open exactly while QSerialPort may change its lines.
    ptymodemlines::setDtrObserver([this](bool on) { fake->note(on ? "DTR on" : "DTR off"); });
}

void TestDetection::cleanup()
{
    // An empty observer stops DTR changes from being noted after the test.
    ptymodemlines::setDtrObserver({});
    // A bootloader arrival may have started a real download; waiting up to kDownloadEndMs for the
    // gate to close keeps it from running into the next test.
    QTRY_VERIFY_WITH_TIMEOUT(!FirmwareDownloadGate::isRunning(), kDownloadEndMs);
    // Removes any question hook a test installed, such as the one in devNodesChanged.
    driverinstalldialogs::setQuestion({});
}

void TestDetection::scriptDevice(const QString &terminal, const QString &serialNumber)
{
    // Only kDeviceKey names the terminal, so only kDevicePath resolves to it; ttyS0 is listed
    // first with an empty serial number, so it never passes isOwnDevice.
    fake->setRegistryValue(kDeviceKey, QStringLiteral("PortName"), terminal);
    fake->setSerialPorts({FakePlatformBackend::port(QStringLiteral("ttyS0"), QString()),
                          FakePlatformBackend::port(terminal, serialNumber)});
}

void TestDetection::startupOrder_data()
{
    QTest::addColumn<QStringList>("presentCom");
    QTest::addColumn<QStringList>("presentDfu");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QStringList>("expected");

    // Both registrations go to kWindow; the size and type fields are compared exactly as the fake
    // writes them.
    const QString registerCom = "register 77 size=32 type=5 " + kCom;
    const QString registerDfu = "register 77 size=32 type=5 " + kDfu;
    // Start-up order: the constructor's port scan, the COM registration and query, then the
    // present device's registry lookup, a second scan, DTR on and the connection, all before the
    // DFU registration, its query and the driver check.
    QTest::newRow("device plugged in before start-up")
        << QStringList{kDevicePath} << QStringList() << false
        << QStringList{"serialPorts", registerCom, "presentInterfaces " + kCom, "registry " + kDeviceKey + " PortName",
                       "serialPorts", "DTR on", "onConnected true <pty>", registerDfu, "presentInterfaces " + kDfu,
                       "presentDevices"};
    // A bootloader found at start-up gets its registry lookup under kDfuKey, but no port scan and
    // no connection.
    QTest::newRow("bootloader present at start-up")
        << QStringList() << QStringList{kDfuPath} << false
        << QStringList{"serialPorts", registerCom, "presentInterfaces " + kCom, registerDfu, "presentInterfaces " + kDfu,
                       "registry " + kDfuKey + " PortName", "presentDevices"};
    QTest::newRow("nothing present")
        << QStringList() << QStringList() << false
        << QStringList{"serialPorts", registerCom, "presentInterfaces " + kCom, registerDfu, "presentInterfaces " + kDfu,
                       "presentDevices"};
    // With registrations refused, the same queries still run, so a device already plugged in is
    // still opened.
    QTest::newRow("registrations refused: present devices still found")
        << QStringList{kDevicePath} << QStringList() << true
        << QStringList{"serialPorts", registerCom, "presentInterfaces " + kCom, "registry " + kDeviceKey + " PortName",
                       "serialPorts", "DTR on", "onConnected true <pty>", registerDfu, "presentInterfaces " + kDfu,
                       "presentDevices"};
}

void TestDetection::startupOrder()
{
    QFETCH(QStringList, presentCom);
    QFETCH(QStringList, presentDfu);
    QFETCH(bool, refuse);
    QFETCH(QStringList, expected);

    scriptDevice(pty.slavePath());
    fake->setPresentInterfaces(kComPortInterfaceClass, presentCom);
    fake->setPresentInterfaces(kDfuInterfaceClass, presentDfu);
    fake->setRefuseRegistrations(refuse);

    RecordingLink link(*fake);
    // startDetection does all of this synchronously, so the calls are compared at once with no
    // waiting.
    link.startDetection(kWindow);

    QCOMPARE(fake->calls(), withTerminal(expected, pty.slavePath()));
    // A refused registration leaves its handle at 0; an accepted one is non-zero.
    QCOMPARE(link.comRegistration() != 0, !refuse);
    QCOMPARE(link.dfuRegistration() != 0, !refuse);
}

void TestDetection::arrival_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("listedName");
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<QString>("registryName");
    QTest::addColumn<bool>("serialScan");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("opened");

    // The port the registry names is listed with the own serial number, so it opens and is
    // reported.
    QTest::newRow("the device") << kDevicePath << "<pty>" << kSerialNumber << "<pty>" << true
                                << QStringList{"onConnected true <pty>"} << true;
    // ttyS0 carries the right serial number but is not the port the registry names, and the named
    // port has the wrong one, so nothing opens.
    QTest::newRow("wrong serial number") << kDevicePath << "<pty>" << "KYR.TILVARON_V2" << "<pty>" << true
                                         << QStringList() << false;
    QTest::newRow("serial number in lower case") << kDevicePath << "<pty>" << kSerialNumber.toLower() << "<pty>"
                                                 << true << QStringList() << false;
    // Both listed ports carry the own serial number, yet neither is ttyUSB9, so a match needs the
    // registry's name and the serial number together.
    QTest::newRow("registry names another port") << kDevicePath << "<pty>" << kSerialNumber << "ttyUSB9" << true
                                                 << QStringList() << false;
    QTest::newRow("no registry name") << kDevicePath << "<pty>" << kSerialNumber << QString() << true
                                      << QStringList() << false;
    // The open fails, the failure is reported with the name, and that name is still recorded.
    QTest::newRow("port fails to open") << kDevicePath << "/nonexistent/ttyX" << kSerialNumber << "/nonexistent/ttyX"
                                        << true << QStringList{"onConnected false /nonexistent/ttyX"} << false;
    // A bootloader arrival takes no serial port scan and opens nothing.
    QTest::newRow("bootloader") << kDfuPath << "<pty>" << kSerialNumber << "<pty>" << false << QStringList() << false;
    // The bootloader route is still taken for a lower-case path, so its prefix match ignores case.
    QTest::newRow("bootloader prefix in lower case") << kDfuPath.toLower() << "<pty>" << kSerialNumber << "<pty>"
                                                     << false << QStringList() << false;
    // PID_DF110 is not taken for the bootloader: the path goes the COM route, the ports are
    // scanned, no registry name is found, and nothing opens.
    QTest::newRow("bootloader product followed by more digits")
        << "\\\\?\\USB#VID_0483&PID_DF110#X#" + kCom << "<pty>" << kSerialNumber << QString() << true
        << QStringList() << false;
}

void TestDetection::arrival()
{
    QFETCH(QString, path);
    QFETCH(QString, listedName);
    QFETCH(QString, serialNumber);
    QFETCH(QString, registryName);
    QFETCH(bool, serialScan);
    QFETCH(QStringList, expected);
    QFETCH(bool, opened);

    // Turns the "<pty>" placeholder in a row into the real slave path.
    const auto resolve = [this](const QString &name) { return name == "<pty>" ? pty.slavePath() : name; };
    RecordingLink link(*fake);
    link.startDetection(kWindow);
    // Registry and ports are set after startDetection, so start-up found nothing and only the
    // injected arrival can open a port.
    fake->setRegistryValue(kDeviceKey, QStringLiteral("PortName"), resolve(registryName));
    fake->setRegistryValue(kDfuKey, QStringLiteral("PortName"), resolve(registryName));
    fake->setSerialPorts({FakePlatformBackend::port(QStringLiteral("ttyS0"), kSerialNumber),
                          FakePlatformBackend::port(resolve(listedName), serialNumber)});
    fake->clearCalls();

    // Created before the injection so it collects the lines the arrival writes.
    MessageLog log;
    fake->injectArrival(path.contains(kCom) ? kComPortInterfaceClass : kDfuInterfaceClass, path);

    QCOMPARE(reactions(fake->calls()), withTerminal(expected, pty.slavePath()));
    // A scan of serial ports happens only on the COM route.
    QCOMPARE(fake->calls().contains("serialPorts"), serialScan);
    QCOMPARE(link.port()->isOpen(), opened);
    // No reaction leaves the name empty; a report, opened or failed, records the listed name.
    QCOMPARE(link.recordedPortName(), expected.isEmpty() ? QString() : resolve(listedName));
    QVERIFY(log.lines().first().startsWith("WM_DEVICECHANGE received!"));
    // The log quotes the path the way QDebug does, doubling each backslash.
    QVERIFY(log.contains("Arrival: \"" + QString(path).replace("\\", "\\\\") + "\""));
}

// The device reported again while its port is open on that name: the working link stays as it
// is, with no second open, no failed-open report and no change of DTR.
void TestDetection::arrivalWhilePortOpen()
{
    scriptDevice(pty.slavePath());
    RecordingLink link(*fake);
    link.startDetection(kWindow);
    // The first arrival opens the port and switches DTR on; the clear below leaves only the second
    // arrival's calls.
    fake->injectArrival(kComPortInterfaceClass, kDevicePath);
    QVERIFY(link.port()->isOpen());
    fake->clearCalls();

    MessageLog log;
    fake->injectArrival(kComPortInterfaceClass, kDevicePath);

    // Neither DTR nor a connection report appears for the repeated arrival.
    QCOMPARE(linkTimeline(fake->calls()), QStringList());
    QVERIFY(log.contains("Arrival of the open port ignored: \"" + pty.slavePath() + "\""));
    QVERIFY(link.port()->isOpen());
    QCOMPARE(link.recordedPortName(), pty.slavePath());
    // And the link still reads.
    QVERIFY(pty.write(buttonFrame(7)));
    // kDownloadEndMs serves as an upper bound for the read to arrive.
    QTRY_COMPARE_WITH_TIMEOUT(linkTimeline(fake->calls()), QStringList{received(buttonFrame(7))}, kDownloadEndMs);
}

// Bytes that waited in the port before it was opened belong to no request: they are read and
// thrown away at the open, then DTR is switched on, all before the connection is reported.
void TestDetection::secondDevicePortWhileOneIsOpen()
{
    PtyPair second;
    QVERIFY(second.isValid());
    scriptDevice(pty.slavePath());
    // The second key names a second terminal listed with the own serial number, so it passes the
    // same registry and serial number checks as the first.
    fake->setRegistryValue(kSecondDeviceKey, QStringLiteral("PortName"), second.slavePath());
    fake->setSerialPorts({FakePlatformBackend::port(QStringLiteral("ttyS0"), QString()),
                          FakePlatformBackend::port(pty.slavePath(), kSerialNumber),
                          FakePlatformBackend::port(second.slavePath(), kSerialNumber)});
    RecordingLink link(*fake);
    link.startDetection(kWindow);
    fake->injectArrival(kComPortInterfaceClass, kDevicePath);
    QVERIFY(link.port()->isOpen());
    // Kept to show that the second arrival does not move the port to another name.
    const QString openName = link.port()->portName();
    fake->clearCalls();

    MessageLog log;
    fake->injectArrival(kComPortInterfaceClass, kSecondDevicePath);
    // The second arrival changes no line, reports nothing and receives nothing.
    QCOMPARE(linkTimeline(fake->calls()), QStringList());
    QVERIFY(log.contains("Second port of the device not opened: \"" + second.slavePath() + "\" open: \"" + pty.slavePath()
                         + "\""));
    QVERIFY(link.port()->isOpen());
    QCOMPARE(link.port()->portName(), openName);
    QCOMPARE(link.recordedPortName(), pty.slavePath());
    // The open port still reads.
    QVERIFY(pty.write(buttonFrame(7)));
    QTRY_COMPARE_WITH_TIMEOUT(linkTimeline(fake->calls()), QStringList{received(buttonFrame(7))}, kDownloadEndMs);

    // The second one's removal changes nothing; the open one's is seen.
    fake->clearCalls();
    // Removing the port that was never opened leaves the open one alone.
    fake->injectRemoval(kComPortInterfaceClass, kSecondDevicePath);
    QCOMPARE(reactions(fake->calls()), QStringList());
    QVERIFY(link.port()->isOpen());
    fake->injectRemoval(kComPortInterfaceClass, kDevicePath);
    // Only the open port's removal closes it and clears the recorded name.
    QCOMPARE(reactions(fake->calls()), QStringList{"onDisconnected"});
    QVERIFY(!link.port()->isOpen());
    QCOMPARE(link.recordedPortName(), QString());
}

void TestDetection::openDiscardsWaitingBytesAndSwitchesDtrOn()
{
    scriptDevice(pty.slavePath());
    RecordingLink link(*fake);
    link.startDetection(kWindow);
    // Opened before the stale bytes are written, so they queue on the slave side where the probe
    // can count them.
    TerminalProbe probe(pty.slavePath());
    QVERIFY(probe.isValid());
    const QByteArray stale = buttonFrame(1) + buttonFrame(2);
    QVERIFY(pty.write(stale));
    // Both stale frames, 16 bytes, wait in the terminal before the link opens it.
    QTRY_COMPARE_WITH_TIMEOUT(probe.waiting(), int(stale.size()), kDownloadEndMs);
    fake->clearCalls();

    fake->injectArrival(kComPortInterfaceClass, kDevicePath);
    QVERIFY(link.port()->isOpen());
    // The queue shared with the probe empties at the open, and frames 1 and 2 never appear as
    // received below.
    QTRY_COMPARE_WITH_TIMEOUT(probe.waiting(), 0, kDownloadEndMs);
    QVERIFY(pty.write(buttonFrame(3)));

    // A frame behind it marks the end: the device's bytes come in order, so anything of the stale
    // ones read late would show before it.
    QVERIFY(pty.write(buttonFrame(4)));
    QTRY_VERIFY_WITH_TIMEOUT(fake->calls().contains(received(buttonFrame(4))), 30000);
    // DTR goes on before the connection report, and only the frames written after the open are
    // received.
    QCOMPARE(linkTimeline(fake->calls()),
             withTerminal({"DTR on", "onConnected true <pty>", received(buttonFrame(3)), received(buttonFrame(4))},
                          pty.slavePath()));
}

// At the removal DTR goes off while the port is still open, then the port closes.
void TestDetection::removalSwitchesDtrOffBeforeClosing()
{
    scriptDevice(pty.slavePath());
    RecordingLink link(*fake);
    link.startDetection(kWindow);
    fake->injectArrival(kComPortInterfaceClass, kDevicePath);
    QVERIFY(link.port()->isOpen());
    bool openWhenSwitched = false;
    QSerialPort *port = link.port();
    // Replaces init's observer so each change also records whether the port was still open; the
    // port pointer is taken while the link is alive.
    ptymodemlines::setDtrObserver([&, port](bool on) {
        fake->note(on ? "DTR on" : "DTR off");
        openWhenSwitched = port->isOpen();
    });
    fake->clearCalls();

    fake->injectRemoval(kComPortInterfaceClass, kDevicePath);

    // The disconnect report is noted before DTR goes off.
    QCOMPARE(linkTimeline(fake->calls()), (QStringList{"onDisconnected", "DTR off"}));
    QVERIFY(openWhenSwitched);
    QVERIFY(!link.port()->isOpen());
}

// The start of a frame from the device that went is forgotten at its removal, so the next
// device's first frame stands on its own.
void TestDetection::removalForgetsAPartialFrame()
{
    scriptDevice(pty.slavePath());
    RecordingLink link(*fake);
    link.setPartialFrameGap(3600000); // only the removal may drop it
    link.startDetection(kWindow);
    fake->injectArrival(kComPortInterfaceClass, kDevicePath);
    QVERIFY(link.port()->isOpen());
    QVERIFY(pty.write(buttonFrame(1).left(5)));
    // Five of the eight bytes are buffered and no frame is handed over, since a complete frame
    // needs all of them.
    QTRY_COMPARE_WITH_TIMEOUT(link.bufferedBytes(), 5, 30000);

    fake->injectRemoval(kComPortInterfaceClass, kDevicePath);
    // The removal empties the buffer at once, without the partial-frame timer.
    QCOMPARE(link.bufferedBytes(), 0);

    fake->injectArrival(kComPortInterfaceClass, kDevicePath);
    QVERIFY(link.port()->isOpen());
    fake->clearCalls();
    QVERIFY(pty.write(buttonFrame(9)));
    QTRY_VERIFY_WITH_TIMEOUT(!fake->calls().filter("received").isEmpty(), 30000);
    // Exactly one entry, frame 9 on its own: five leftover bytes ahead of it would have changed
    // the received bytes.
    QCOMPARE(fake->calls().filter("received"), QStringList{received(buttonFrame(9))});
    QCOMPARE(link.bufferedBytes(), 0);
}

void TestDetection::devNodesChanged_data()
{
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QList<PresentDevice>>("devices");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("installAsked");

    // Each PresentDevice holds a list of ids and an optional class; an empty class marks a device
    // with no driver.
    const QString bootloader = QStringLiteral("USB\\VID_0483&PID_DF11&REV_2200");
    const PresentDevice withDriver{{bootloader, "USB\\VID_0483&PID_DF11"}, kComPortInterfaceClass};
    const PresentDevice withoutDriver{{bootloader, "USB\\VID_0483&PID_DF11"}, std::nullopt};
    // The bootloader id appears only second in this device's list.
    const PresentDevice laterIdOnly{{"USB\\VID_1234&PID_0001", bootloader}, std::nullopt};
    // With the port open the driver check is skipped entirely, not even presentDevices is asked.
    QTest::newRow("port open: no driver check") << true << QList<PresentDevice>{withoutDriver} << QStringList()
                                                << false;
    QTest::newRow("port closed, no bootloader") << false << QList<PresentDevice>{laterIdOnly}
                                                << QStringList{"presentDevices"} << false;
    QTest::newRow("port closed, bootloader with driver") << false << QList<PresentDevice>{withDriver}
                                                         << QStringList{"presentDevices"} << false;
    // Only this row, the bootloader id first and no class, leads to the install question.
    QTest::newRow("port closed, bootloader without driver") << false << QList<PresentDevice>{withoutDriver}
                                                            << QStringList{"presentDevices"} << true;
}

void TestDetection::devNodesChanged()
{
    QFETCH(bool, portOpen);
    QFETCH(QList<PresentDevice>, devices);
    QFETCH(QStringList, expected);
    QFETCH(bool, installAsked);

    scriptDevice(pty.slavePath());
    RecordingLink link(*fake);
    link.startDetection(kWindow);
    if (portOpen)
        fake->injectArrival(kComPortInterfaceClass, kDevicePath);
    QCOMPARE(link.port()->isOpen(), portOpen);
    fake->setPresentDevices(devices);
    fake->clearCalls();

    QStringList asked;
    // Records each question's title and answers No.
    driverinstalldialogs::setQuestion([&asked](QWidget *, const QString &title, const QString &) {
        asked.append(title);
        return QMessageBox::No;
    });
    fake->injectNodesChanged();

    QCOMPARE(reactions(fake->calls()), expected);
    QCOMPARE(asked, installAsked ? QStringList{"Driver Installation"} : QStringList());
}

void TestDetection::messageLines_data()
{
    QTest::addColumn<MessageCode>("message");
    QTest::addColumn<WParam>("wParam");
    QTest::addColumn<LParam>("lParam");
    QTest::addColumn<QStringList>("expected");

    // 0x0401 is logged as 1025 along with both words.
    QTest::newRow("WM_USER + 1") << MessageCode(0x0401) << WParam(0) << LParam(0)
                                 << QStringList{"Custom WM_USER message received!",
                                                "Received Windows message: 1025 wParam: 0 lParam: 0"};
    QTest::newRow("WM_USER + 1 with words") << MessageCode(0x0401) << WParam(12) << LParam(-3)
                                            << QStringList{"Custom WM_USER message received!",
                                                           "Received Windows message: 1025 wParam: 12 lParam: -3"};
    // 0x0219 is 537 and 0x8006 is 32774; the device-change line is logged for any wParam.
    QTest::newRow("device change of another kind") << MessageCode(0x0219) << WParam(0x8006) << LParam(0)
                                                   << QStringList{"WM_DEVICECHANGE received!",
                                                                  "Received Windows message: 537 wParam: 32774 lParam: 0"};
    // 0x8000 is 32768; with lParam 0 the lines are logged but no reaction follows.
    QTest::newRow("arrival without a broadcast") << MessageCode(0x0219) << WParam(0x8000) << LParam(0)
                                                 << QStringList{"WM_DEVICECHANGE received!",
                                                                "Received Windows message: 537 wParam: 32768 lParam: 0"};
    // WM_PAINT, WM_USER (1024) and WM_USER + 2 (1026) write no line.
    QTest::newRow("WM_PAINT") << MessageCode(0x000F) << WParam(0) << LParam(0) << QStringList();
    QTest::newRow("WM_USER") << MessageCode(0x0400) << WParam(0) << LParam(0) << QStringList();
    QTest::newRow("WM_USER + 2") << MessageCode(0x0402) << WParam(0) << LParam(0) << QStringList();
}

void TestDetection::messageLines()
{
    QFETCH(MessageCode, message);
    QFETCH(WParam, wParam);
    QFETCH(LParam, lParam);
    QFETCH(QStringList, expected);

    RecordingLink link(*fake);
    link.startDetection(kWindow);
    fake->clearCalls();

    MessageLog log;
    Message record{kWindow, message, wParam, lParam};
    // A sentinel: it staying 4242 shows the filter leaves the result untouched.
    qintptr result = 4242;
    // The filter returns false for every row, so messages also reach other handlers.
    QVERIFY(!deliverToNativeEventFilters(record, &result));

    QCOMPARE(result, qintptr(4242));
    QCOMPARE(deviceLines(log.lines()), expected);
    QCOMPARE(reactions(fake->calls()), QStringList());
}

void TestDetection::otherEventTypeIgnored()
{
    RecordingLink link(*fake);
    link.startDetection(kWindow);
    MessageLog log;
    // A device-nodes change that would otherwise lead to a driver check.
    Message record{kWindow, kWmDeviceChange, kDbtDevNodesChanged, 0};
    qintptr result = 0;

    // Under another event type the filter neither consumes the message nor logs a line.
    QVERIFY(!QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &record, &result));
    QCOMPARE(log.lines(), QStringList());
}

void TestDetection::removal_data()
{
    QTest::addColumn<bool>("deviceFirst");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("openAfter");

    QTest::newRow("the device's port") << true << kDevicePath << QStringList{"onDisconnected"} << false;
    QTest::newRow("another port") << true << kOtherPath << QStringList() << true;
    QTest::newRow("bootloader while the device's port is open") << true << kDfuPath << QStringList() << true;
    // With no port recorded, a bootloader removal still reports a disconnect.
    QTest::newRow("bootloader with no port recorded") << false << kDfuPath << QStringList{"onDisconnected"} << false;
}

void TestDetection::removal()
{
    QFETCH(bool, deviceFirst);
    QFETCH(QString, path);
    QFETCH(QStringList, expected);
    QFETCH(bool, openAfter);

    scriptDevice(pty.slavePath());
    // kOtherPath resolves to ttyUSB7, a name different from the open terminal's.
    fake->setRegistryValue(kOtherKey, QStringLiteral("PortName"), QStringLiteral("ttyUSB7"));
    RecordingLink link(*fake);
    link.startDetection(kWindow);
    if (deviceFirst)
        fake->injectArrival(kComPortInterfaceClass, kDevicePath);
    fake->clearCalls();

    fake->injectRemoval(path.contains(kCom) ? kComPortInterfaceClass : kDfuInterfaceClass, path);

    // filter("on") keeps only the onConnected and onDisconnected entries.
    QCOMPARE(reactions(fake->calls()).filter("on"), expected);
    QCOMPARE(link.port()->isOpen(), openAfter);
    // The recorded name is cleared whenever the port closes and kept while it stays open.
    QCOMPARE(link.recordedPortName(), openAfter ? pty.slavePath() : QString());
}

void TestDetection::registryKey_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("key");

    QTest::newRow("serial port") << "\\\\?\\USB#VID_0403&PID_6001#ABC#{86E0D1E0-8089-11D0-9CE4-08003E301F73}"
                                 << "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6001\\ABC\\Device Parameters";
    QTest::newRow("bootloader keeps its class") << kDfuPath << kDfuKey;
    // The prefix and each "#" are still replaced, but the lower-case class is kept, so the key
    // matches nothing.
    QTest::newRow("class in lower case is not replaced")
        << "\\\\?\\usb#vid_0403&pid_6001#abc#{86e0d1e0-8089-11d0-9ce4-08003e301f73}"
        << "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\usb\\vid_0403&pid_6001\\abc\\{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
    // Traced: each "\\?" becomes the Enum key, each of the three "#" a backslash, and each class
    // "Device Parameters", which gives two Enum keys, a double backslash and the suffix twice.
    QTest::newRow("every occurrence replaced") << "\\\\?#\\\\?##" + kCom + kCom
                                               << "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\\\Device ParametersDevice Parameters";
    // An empty path gives an empty key, and the registry is still asked.
    QTest::newRow("empty") << QString() << QString();
}

void TestDetection::registryKey()
{
    QFETCH(QString, path);
    QFETCH(QString, key);

    // Only the ABC key has a value, so only the first row reads back COM5.
    fake->setRegistryValue(QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6001\\ABC\\Device Parameters"),
                           QStringLiteral("PortName"), QStringLiteral("COM5"));
    RecordingLink link(*fake);
    // No startDetection is needed; clearing drops the constructor's serialPorts scan.
    fake->clearCalls();

    const QString name = link.portNameFromRegistry(path);

    // Each lookup is exactly one registry query for PortName.
    QCOMPARE(fake->calls(), QStringList{"registry " + key + " PortName"});
    QCOMPARE(name, key.endsWith("ABC\\Device Parameters") ? QStringLiteral("COM5") : QString());
}

void TestDetection::secondBootloaderArrivalIgnored()
{
    RecordingLink link(*fake);
    link.startDetection(kWindow);
    // Marks the update command as sent, so a bootloader arrival is asked for.
    link.noteFirmwareUpdateRequested();
    MessageLog log;

    // The test holds the gate, so this arrival finds a download running and is logged as ignored.
    QVERIFY(FirmwareDownloadGate::tryStart());
    fake->injectArrival(kDfuInterfaceClass, kDfuPath);
    FirmwareDownloadGate::finish();
    // With the gate free this arrival starts a real download, which logs no ignored line.
    fake->injectArrival(kDfuInterfaceClass, kDfuPath);

    QCOMPARE(log.lines().filter("bootloader arrival ignored").size(), 1);
    // That download ends when no device answers; waiting here keeps it out of the next test.
    QTRY_VERIFY_WITH_TIMEOUT(!FirmwareDownloadGate::isRunning(), kDownloadEndMs);
}

void TestDetection::bootloaderWrittenOnlyWhenAskedFor_data()
{
    QTest::addColumn<bool>("presentAtStart");
    QTest::addColumn<int>("request"); // 0 none, 1 update command sent, 2 sent but the window is over
    QTest::addColumn<bool>("download");

    QTest::newRow("arrives after the update command") << false << 1 << true;
    QTest::newRow("arrives unasked") << false << 0 << false;
    QTest::newRow("arrives after the window") << false << 2 << false;
    QTest::newRow("present at start-up") << true << 0 << false;
}

void TestDetection::bootloaderWrittenOnlyWhenAskedFor()
{
    QFETCH(bool, presentAtStart);
    QFETCH(int, request);
    QFETCH(bool, download);

    fake->setPresentInterfaces(kDfuInterfaceClass, presentAtStart ? QStringList{kDfuPath} : QStringList());
    RecordingLink link(*fake);
    // Records each unaskedBootloader emission and its arguments.
    QSignalSpy asked(&link, &DeviceComm::unaskedBootloader);
    // The gate stays closed so that no download really starts: a second start shows in the log.
    QVERIFY(FirmwareDownloadGate::tryStart());
    // Frees the gate even when a check below returns early.
    const auto release = qScopeGuard([] { FirmwareDownloadGate::finish(); });
    MessageLog log;
    link.startDetection(kWindow);
    if (request > 0)
        link.noteFirmwareUpdateRequested();
    if (request == 2)
        link.expireUpdateRequest();
    if (!presentAtStart)
        fake->injectArrival(kDfuInterfaceClass, kDfuPath);

    // A wanted download shows as exactly one ignored line, since the gate is held; an unwanted
    // arrival instead emits unaskedBootloader once.
    QCOMPARE(log.lines().filter("bootloader arrival ignored").size(), download ? 1 : 0);
    QCOMPARE(asked.size(), download ? 0 : 1);
    if (!download)
        QCOMPARE(asked.first().first().toString(), kDfuPath);
}

void TestDetection::serialPortLog_data()
{
    QTest::addColumn<SerialPortRecord>("port");
    QTest::addColumn<QStringList>("expected");

    // FakePlatformBackend::port sets only the name and serial number; the other fields are filled
    // in here.
    SerialPortRecord ftdi = FakePlatformBackend::port(QStringLiteral("ttyUSB0"), QStringLiteral("A50285BI"));
    ftdi.vendorIdentifier = 0x0403;
    ftdi.productIdentifier = 0x6001;
    ftdi.description = QStringLiteral("FT232R USB UART");
    ftdi.manufacturer = QStringLiteral("FTDI");
    ftdi.standardBaudRates = {9600, 115200};
    ftdi.systemLocation = QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("FTDI adapter")
        << ftdi
        << QStringList{"portName: \"ttyUSB0\" vendorIdentifier: 1027 productIdentifier: 24577 description: \"FT232R USB UART\" "
                       "manufacturer: \"FTDI\" serialNumber: \"A50285BI\" standardBaudRates: QList(9600, 115200) "
                       "systemLocation: \"/dev/ttyUSB0\"",
                       "Target device found: \"ttyUSB0\""};
    // Left unset, the system location is logged as the port name itself.
    SerialPortRecord plain = FakePlatformBackend::port(QStringLiteral("ttyS0"), QString());
    QTest::newRow("port without USB identity")
        << plain
        << QStringList{"portName: \"ttyS0\" vendorIdentifier: 0 productIdentifier: 0 description: \"\" manufacturer: \"\" "
                       "serialNumber: \"\" standardBaudRates: QList() systemLocation: \"ttyS0\""};
}

void TestDetection::serialPortLog()
{
    QFETCH(SerialPortRecord, port);
    QFETCH(QStringList, expected);

    // The port list is read by the link's constructor, before any detection starts.
    fake->setSerialPorts({port});
    MessageLog log;
    RecordingLink link(*fake);

    QCOMPARE(log.lines(), expected);
    // Construction asks only for the serial ports and opens none of them, even the one it logs as
    // found.
    QCOMPARE(fake->calls(), QStringList{"serialPorts"});
    QVERIFY(!link.port()->isOpen());
}

void TestDetection::destructionReleasesRegistrations()
{
    NotificationHandle com = 0;
    NotificationHandle dfu = 0;
    {
        RecordingLink link(*fake);
        link.startDetection(kWindow);
        com = link.comRegistration();
        dfu = link.dfuRegistration();
        fake->clearCalls();
    }
    // Destruction unregisters the COM handle, then the DFU one, each with the value startDetection
    // returned.
    QCOMPARE(fake->calls(), QStringList({QStringLiteral("unregister %1").arg(com), QStringLiteral("unregister %1").arg(dfu)}));

    // The filter went with the link: a message now reaches nobody.
    MessageLog log;
    // With a link alive, WM_USER + 1 logs two lines, as messageLines shows.
    FakePlatformBackend::injectMessage(kWmUser + 1, 0, 0);
    QCOMPARE(log.lines(), QStringList());
}

QTEST_GUILESS_MAIN(TestDetection)
#include "tst_detection.moc"
