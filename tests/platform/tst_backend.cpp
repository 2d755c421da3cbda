/*
 * Checks that createBackend picks a backend by name, that installing a backend replaces the one
 * backend() answers with, and how FakePlatformBackend behaves as a scriptable double. The fake
 * answers questions from values set beforehand and logs each question as one line in calls(). It
 * hands injected interface changes to native event filters only while a matching notification is
 * registered. Each test installs a fresh fake, so scripted state never crosses from one test to
 * the next.
 */
#include "fakeplatformbackend.h"
#include "linuxbackend.h"
#include "nativemessagerecorder.h"
#include "simbackend.h"

#include <QTest>

using namespace platform;


// Choosing and replacing the process's backend, and the scriptable test double.
class TestBackend : public QObject
{
    Q_OBJECT

private slots:
    void factoryChoosesByName_data();
    void factoryChoosesByName();
    void installedBackendServes();
    void fakeRecordsQuestions();
    void fakeDeliversOnlyToRegistrations();
    void fakeRefusesRegistrations();
};

void TestBackend::factoryChoosesByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("sim");
    QTest::addColumn<bool>("warned");

    // An empty name and an unknown name both fall back to the linux backend; only the unknown one
    // warns.
    QTest::newRow("default") << QString() << false << false;
    QTest::newRow("linux") << QStringLiteral("linux") << false << false;
    QTest::newRow("sim") << QStringLiteral("sim") << true << false;
    QTest::newRow("unknown") << QStringLiteral("windows") << false << true;
}

void TestBackend::factoryChoosesByName()
{
    QFETCH(QString, name);
    QFETCH(bool, sim);
    QFETCH(bool, warned);

    // The sim backend plugs in at once; with nothing to start it stays unplugged.
    qputenv(SimBackend::kExecutableVariable, "/nonexistent/tilvaron-sim");
    if (warned)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unknown platform backend"));
    // The sim backend warns because the executable set above does not exist.
    if (sim)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^tilvaron-sim did not start"));
    const std::unique_ptr<Backend> backend = createBackend(name);
    // Unset right after creation, so later rows and tests don't inherit the bogus executable.
    qunsetenv(SimBackend::kExecutableVariable);

    // Exactly one of the two casts succeeds: every row yields either the sim or the linux backend.
    QCOMPARE(qobject_cast<SimBackend *>(backend.get()) != nullptr, sim);
    QCOMPARE(qobject_cast<LinuxBackend *>(backend.get()) != nullptr, !sim);
}

void TestBackend::installedBackendServes()
{
    FakePlatformBackend *fake = FakePlatformBackend::install();
    QCOMPARE(&backend(), fake);
    fake->setSerialPorts({FakePlatformBackend::port(QStringLiteral("ttyACM0"), QStringLiteral("SN"))});
    QCOMPARE(backend().serialPorts().size(), 1);

    // A second install replaces the first, and backend() now answers with a fresh fake whose
    // serial ports are empty, not the one set on the first.
    FakePlatformBackend *second = FakePlatformBackend::install();
    QCOMPARE(&backend(), second);
    QVERIFY(backend().serialPorts().isEmpty());
}

void TestBackend::fakeRecordsQuestions()
{
    FakePlatformBackend *fake = FakePlatformBackend::install();
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6001\\ABC\\Device Parameters");
    fake->setRegistryValue(key, QStringLiteral("PortName"), QStringLiteral("COM5"));
    fake->setPresentInterfaces(kComPortInterfaceClass, {QStringLiteral("a"), QStringLiteral("b")});
    fake->setPresentDevices({PresentDevice{{QStringLiteral("USB\\VID_0483&PID_DF11&REV_2200")}, std::nullopt}});

    const NotificationHandle handle = backend().registerDeviceNotification(7, DeviceInterfaceBroadcast::filter(kDfuInterfaceClass));
    QCOMPARE(backend().presentInterfacePaths(kComPortInterfaceClass), QStringList({"a", "b"}));
    QCOMPARE(backend().presentInterfacePaths(kDfuInterfaceClass), QStringList());
    // Registry lookups match the key and the value name without regard to case, and an unknown
    // value name answers an empty string.
    QCOMPARE(backend().registryValue(key.toLower(), QStringLiteral("portname")), QStringLiteral("COM5"));
    QCOMPARE(backend().registryValue(key, QStringLiteral("Other")), QString());
    QCOMPARE(backend().presentDevices().size(), 1);
    QVERIFY(backend().unregisterDeviceNotification(handle));

    // Each question is logged in call order with its arguments as passed, the lowercased key
    // included. The registration line carries the filter's size and device type, and the DFU
    // class, asked with no interfaces set for it, still gets a line.
    const QStringList expected{
        "register 7 size=32 type=5 {01105872-BF45-43BE-8B67-3C0F2B8CF0D9}",
        "presentInterfaces {86E0D1E0-8089-11D0-9CE4-08003E301F73}",
        "presentInterfaces {01105872-BF45-43BE-8B67-3C0F2B8CF0D9}",
        "registry " + key.toLower() + " portname",
        "registry " + key + " Other",
        "presentDevices",
        QStringLiteral("unregister %1").arg(handle),
    };
    QCOMPARE(fake->calls(), expected);
}

void TestBackend::fakeDeliversOnlyToRegistrations()
{
    FakePlatformBackend *fake = FakePlatformBackend::install();
    NativeMessageRecorder filter;

    // An arrival before registration, one of an unregistered class and one after unregistering
    // reach no filter. The nodes change and the raw injected message reach it regardless,
    // addressed to window 0.
    fake->injectArrival(kComPortInterfaceClass, QStringLiteral("before"));
    const NotificationHandle handle = fake->registerDeviceNotification(9, DeviceInterfaceBroadcast::filter(kComPortInterfaceClass));
    fake->injectArrival(kComPortInterfaceClass, QStringLiteral("arrived"));
    fake->injectArrival(kDfuInterfaceClass, QStringLiteral("other class"));
    fake->injectRemoval(kComPortInterfaceClass, QStringLiteral("removed"));
    fake->injectNodesChanged();
    QVERIFY(!FakePlatformBackend::injectMessage(kWmUser + 1, 3, 4));
    fake->unregisterDeviceNotification(handle);
    fake->injectRemoval(kComPortInterfaceClass, QStringLiteral("after"));

    // Each line is the window, the message, the wParam, then the path or a dash.
    QCOMPARE(filter.lines(), QStringList({"9 219 8000 arrived", "9 219 8004 removed", "0 219 7 -", "0 401 3 -"}));
}

void TestBackend::fakeRefusesRegistrations()
{
    FakePlatformBackend *fake = FakePlatformBackend::install();
    NativeMessageRecorder filter;
    fake->setRefuseRegistrations(true);

    // With refusal on, registration answers handle 0, and the later arrival of that class reaches
    // nobody.
    QCOMPARE(fake->registerDeviceNotification(9, DeviceInterfaceBroadcast::filter(kComPortInterfaceClass)), NotificationHandle(0));
    fake->injectArrival(kComPortInterfaceClass, QStringLiteral("unheard"));
    QVERIFY(filter.lines().isEmpty());
}

QTEST_GUILESS_MAIN(TestBackend)
#include "tst_backend.moc"
