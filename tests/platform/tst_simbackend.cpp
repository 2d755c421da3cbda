/*
 * Tests SimBackend, which answers the device queries (interface paths, registry values, the
 * serial-port list and device notifications) for one simulated USB serial device. The device is
 * either a pseudo-terminal whose slave path is set in kPtyVariable or a simulator process started
 * from kExecutableVariable with kArgumentsVariable. init points the executable at the stub, so a
 * constructed SimBackend starts its own simulator unless a test sets the terminal first. Removal
 * is detected when the other side closes and is reported through pluggedInChanged and through the
 * broadcast lines that NativeMessageRecorder collects.
 */
#include "device/ptypair.h"
#include "nativemessagerecorder.h"
#include "simbackend.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace platform;

namespace {

// The plug state depends on another process or terminal, so waits are long enough to avoid
// flakiness on a slow machine.
constexpr int kWaitMs = 30000;

const QString kSimPath = QStringLiteral(
    "\\\\?\\USB#VID_0483&PID_5740#KYR.TILVARON_V1#{86E0D1E0-8089-11D0-9CE4-08003E301F73}");
const QString kSimKey = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0483&PID_5740\\KYR.TILVARON_V1\\Device Parameters");

} // namespace

// The simulated device as the system's one device: attaching to a served terminal, starting a
// simulator, and the removal when the simulator closes its side.
class TestSimBackend : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void attachedTerminalIsTheDevice();
    void startedSimulatorUnplugsAndPlugsAgain();
    void simulatorEndingOnItsOwnIsARemoval();
    void startedSimulatorHasItsOwnProcessGroup();
    void noSimulator_data();
    void noSimulator();
};

// Every test starts with no attached terminal and the stub as the simulator, so constructing
// SimBackend starts the stub unless the test sets kPtyVariable before construction.
void TestSimBackend::init()
{
    qunsetenv(SimBackend::kPtyVariable);
    qputenv(SimBackend::kExecutableVariable, PTY_STUB_PATH);
    qunsetenv(SimBackend::kArgumentsVariable);
}

// All three variables are cleared so that one test's setting cannot reach the next test.
void TestSimBackend::cleanup()
{
    qunsetenv(SimBackend::kPtyVariable);
    qunsetenv(SimBackend::kExecutableVariable);
    qunsetenv(SimBackend::kArgumentsVariable);
}

void TestSimBackend::attachedTerminalIsTheDevice()
{
    // Standing for a simulator that is already serving.
    PtyPair terminal;
    QVERIFY2(terminal.isValid(), qPrintable(terminal.errorString()));
    // With this variable set, SimBackend attaches to the given slave instead of starting the
    // executable.
    qputenv(SimBackend::kPtyVariable, terminal.slavePath().toLocal8Bit());

    SimBackend sim;
    NativeMessageRecorder filter;
    QVERIFY(sim.isPluggedIn());
    // The first field of each recorded line below is this registration number 3, or 0 for a line
    // sent to no registration.
    QVERIFY(sim.registerDeviceNotification(3, DeviceInterfaceBroadcast::filter(kComPortInterfaceClass)) != 0);

    QCOMPARE(sim.presentInterfacePaths(kComPortInterfaceClass), QStringList{kSimPath});
    QCOMPARE(sim.presentInterfacePaths(kDfuInterfaceClass), QStringList());
    QCOMPARE(sim.registryValue(kSimKey, QStringLiteral("PortName")), terminal.slavePath());
    // Its bootloader is the other process's own.
    QVERIFY(!sim.firmwareUpdateObstacle().isEmpty());
    const QList<SerialPortRecord> ports = sim.serialPorts();
    QCOMPARE(ports.size(), 1);
    QCOMPARE(ports[0].portName, terminal.slavePath());
    QCOMPARE(ports[0].serialNumber, QStringLiteral("KYR.TILVARON_V1"));

    // The name the list gives is one QSerialPort opens.
    QSerialPort port;
    port.setPortName(ports[0].portName);
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));

    QSignalSpy changes(&sim, &SimBackend::pluggedInChanged);
    // Closing the master side stands for the simulator going away, and the backend must notice it
    // and report false.
    terminal.closeMaster();
    QVERIFY(changes.wait(kWaitMs));
    QCOMPARE(changes.takeFirst(), QVariantList{false});
    // Exactly two lines are expected: one for registration 3 that names the path, then one for 0
    // with no path.
    QCOMPARE(filter.lines(), QStringList({"3 219 8004 " + kSimPath, "0 219 7 -"}));
    QVERIFY(sim.serialPorts().isEmpty());
    QVERIFY(sim.presentInterfacePaths(kComPortInterfaceClass).isEmpty());
    // The registry keeps the name, so the removal can be matched to the port.
    QCOMPARE(sim.registryValue(kSimKey, QStringLiteral("PortName")), terminal.slavePath());
}

void TestSimBackend::startedSimulatorUnplugsAndPlugsAgain()
{
    SimBackend sim;
    NativeMessageRecorder filter;
    QVERIFY(sim.isPluggedIn());
    QVERIFY(sim.registerDeviceNotification(3, DeviceInterfaceBroadcast::filter(kComPortInterfaceClass)) != 0);
    // A started simulator reports a terminal of its own under /dev.
    const QString first = sim.portName();
    QVERIFY(first.startsWith("/dev/"));
    // Unlike the attached case, a simulator started here gives no reason to refuse a firmware
    // update.
    QCOMPARE(sim.firmwareUpdateObstacle(), QString());

    QSignalSpy changes(&sim, &SimBackend::pluggedInChanged);
    sim.unplug();
    QVERIFY(changes.wait(kWaitMs));
    QVERIFY(!sim.isPluggedIn());

    // plugIn succeeds at once, with no signal wait, and the device is present again.
    QVERIFY(sim.plugIn());
    QVERIFY(sim.isPluggedIn());
    // The key and value name are given in lower case and still match, so registry lookup ignores
    // case.
    QCOMPARE(sim.registryValue(kSimKey.toLower(), QStringLiteral("portname")), sim.portName());
    // The removal pair is followed by an arrival pair that differs from it only in the third
    // field.
    QCOMPARE(filter.lines(), QStringList({"3 219 8004 " + kSimPath, "0 219 7 -", "3 219 8000 " + kSimPath, "0 219 7 -"}));
}

void TestSimBackend::simulatorEndingOnItsOwnIsARemoval()
{
    // The stub exits after printing its terminal path, so the backend may see the device briefly
    // at construction or not at all.
    qputenv(SimBackend::kArgumentsVariable, "--exit-after-path");
    SimBackend sim;
    QSignalSpy changes(&sim, &SimBackend::pluggedInChanged);
    // The wait happens only if the device was seen, because a removal that already happened emits
    // nothing more.
    if (sim.isPluggedIn())
        QVERIFY(changes.wait(kWaitMs));
    QVERIFY(!sim.isPluggedIn());
}

// A Ctrl-C in the terminal reaches the whole foreground process group: the simulator, which
// stands for the device, must go on answering while the program closes.
void TestSimBackend::startedSimulatorHasItsOwnProcessGroup()
{
    SimBackend sim;
    QVERIFY(sim.isPluggedIn());
    QList<pid_t> groups;
    // Every numeric directory under /proc is checked to find processes whose parent is this test.
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &process : processes) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid pgrp ...: the name may hold blanks, so count from its end.
        const QByteArray line = stat.readAll();
        // For "12 (a b) S 1 12 …", skipping past the last ')' and one blank leaves "S 1 12", so
        // fields[1] is the parent and fields[2] is the group.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[1].toInt() == int(::getpid()))
            groups.append(pid_t(fields[2].toInt()));
    }
    // The simulator must be the only child, and its group must differ from the test's own group.
    QCOMPARE(groups.size(), 1);
    QVERIFY(groups[0] != ::getpgrp());
}

void TestSimBackend::noSimulator_data()
{
    QTest::addColumn<QByteArray>("executable");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QString>("warning");

    QTest::newRow("not there") << QByteArray("/nonexistent/tilvaron-sim") << QByteArray()
                               << QStringLiteral("^tilvaron-sim did not start");
    QTest::newRow("no terminal on the first line") << QByteArray(PTY_STUB_PATH) << QByteArray("--no-path")
                                                   << QStringLiteral("^tilvaron-sim named no terminal");
}

void TestSimBackend::noSimulator()
{
    QFETCH(QByteArray, executable);
    QFETCH(QByteArray, arguments);
    QFETCH(QString, warning);

    qputenv(SimBackend::kExecutableVariable, executable);
    qputenv(SimBackend::kArgumentsVariable, arguments);
    // QTest fails the test if no warning matching this pattern, which is anchored at the start, is
    // emitted during construction.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    SimBackend sim;
    // A failed start leaves the backend unplugged with an empty port list and no interface paths.
    QVERIFY(!sim.isPluggedIn());
    QVERIFY(sim.serialPorts().isEmpty());
    QVERIFY(sim.presentInterfacePaths(kComPortInterfaceClass).isEmpty());
}

QTEST_GUILESS_MAIN(TestSimBackend)
#include "tst_simbackend.moc"
