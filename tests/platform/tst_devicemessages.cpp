/*
 * Tests how a device-interface broadcast is built and parsed, how a message reaches the native
 * event filters, and how NotificationRouter routes interface changes to the windows registered for
 * each class. DeviceInterfaceBroadcastBuffer builds a record whose lParam
 * interfacePathFromBroadcast turns back into the path, while rawBroadcast builds damaged records
 * the parser must reject. Each RecordingFilter constructed in a test sees the messages delivered
 * while it lives, so the tests read what arrived from its entries.
 */
#include "devicemessages.h"
#include "nativemessagerecorder.h"
#include "notificationrouter.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <cstring>
#include <vector>

using namespace platform;

namespace {

using RecordingFilter = NativeMessageRecorder;

// A broadcast written byte by byte, as an outside sender might get it wrong.
std::vector<quint32> rawBroadcast(quint32 size, quint32 deviceType, const std::u16string &name,
                                  std::size_t storageBytes)
{
    // Rounds the storage up to whole 32-bit words, zero-filled, so the record starts aligned for
    // its 32-bit fields; 13 bytes become 4 words, 16 bytes.
    std::vector<quint32> words((storageBytes + 3) / 4, 0);
    auto *bytes = reinterpret_cast<char *>(words.data());
    const DeviceBroadcastHeader header{size, deviceType, 0};
    std::memcpy(bytes, &header, sizeof header);
    const std::size_t nameOffset = offsetof(DeviceInterfaceBroadcast, name);
    // The name is copied as UTF-16, two bytes per unit, and cut off where the storage ends. No NUL
    // is written beyond the zero fill.
    if (storageBytes > nameOffset)
        std::memcpy(bytes + nameOffset, name.data(), std::min(name.size() * 2, storageBytes - nameOffset));
    return words;
}

} // namespace

// Device messages: the broadcast record, delivery to the native event filters, and routing to
// the windows registered per interface class.
class TestDeviceMessages : public QObject
{
    Q_OBJECT

private slots:
    void broadcastCarriesPath_data();
    void broadcastCarriesPath();
    void malformedBroadcast_data();
    void malformedBroadcast();
    void filtersSeeMessage();
    void consumingFilterAnswers();
    void noDeliveryOffGuiThread();
    void routesByInterfaceClass();
    void refusesBadRegistrations_data();
    void refusesBadRegistrations();
    void releaseDuringDelivery();
};

void TestDeviceMessages::broadcastCarriesPath_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("COM-port interface")
        << QStringLiteral("\\\\?\\USB#VID_0483&PID_5740#KYR.TILVARON_V1#{86E0D1E0-8089-11D0-9CE4-08003E301F73}");
    QTest::newRow("empty") << QString();
    QTest::newRow("one character") << QStringLiteral("x");
    // Size counts UTF-16 units, so the emoji's surrogate pair counts as two, and the record must
    // hold both.
    QTest::newRow("outside Latin-1 and a surrogate pair") << QString::fromUtf8("Gerät-\xF0\x9F\x9A\x82");
    QTest::newRow("long") << QString(3000, QLatin1Char('p'));
}

void TestDeviceMessages::broadcastCarriesPath()
{
    QFETCH(QString, path);

    const DeviceInterfaceBroadcastBuffer buffer(kDfuInterfaceClass, path);
    // Round trip: the path read back from the buffer's lParam must equal the one written, the
    // empty path included.
    QCOMPARE(interfacePathFromBroadcast(buffer.lParam()), std::optional<QString>(path));

    const auto *record = reinterpret_cast<const DeviceInterfaceBroadcast *>(buffer.lParam());
    QCOMPARE(record->deviceType, kDbtDevTypDeviceInterface);
    QCOMPARE(record->classGuid, kDfuInterfaceClass);
    // The declared size must cover the name and its NUL; for "x" that is the name offset plus 4
    // bytes.
    QVERIFY(record->size >= offsetof(DeviceInterfaceBroadcast, name) + (path.size() + 1) * 2);
}

void TestDeviceMessages::malformedBroadcast_data()
{
    QTest::addColumn<quint32>("size");
    QTest::addColumn<quint32>("deviceType");
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("storage");
    QTest::addColumn<bool>("warned");

    const quint32 nameOffset = offsetof(DeviceInterfaceBroadcast, name);
    // A broadcast of another device type is no interface change and is rejected without a warning.
    // Every other row warns.
    QTest::newRow("volume broadcast") << 64u << 2u << QStringLiteral("abc") << 64u << false;
    // A size that reaches exactly the name offset leaves no room even for the NUL.
    QTest::newRow("size below the name") << nameOffset << kDbtDevTypDeviceInterface << QString() << 64u << true;
    QTest::newRow("size zero") << 0u << kDbtDevTypDeviceInterface << QString() << 64u << true;
    QTest::newRow("size beyond the limit") << kMaxBroadcastSize + 2 << kDbtDevTypDeviceInterface
                                           << QStringLiteral("abc") << 64u << true;
    // The size ends exactly after "abcd": no NUL inside it, though one follows in memory.
    QTest::newRow("not terminated within its size") << nameOffset + 8 << kDbtDevTypDeviceInterface
                                                     << QStringLiteral("abcd") << 64u << true;
    // The size ends one byte into the unit after "abcd", so not even the NUL fits whole.
    QTest::newRow("odd size ends inside a character") << nameOffset + 9 << kDbtDevTypDeviceInterface
                                                      << QStringLiteral("abcd") << 64u << true;
}

void TestDeviceMessages::malformedBroadcast()
{
    QFETCH(quint32, size);
    QFETCH(quint32, deviceType);
    QFETCH(QString, name);
    QFETCH(quint32, storage);
    QFETCH(bool, warned);

    // Exactly as many bytes as the storage: ASan sees any read past them.
    std::vector<quint32> words = rawBroadcast(size, deviceType, name.toStdU16String(),
                                              std::min<quint32>(storage, std::max<quint32>(size, 12)));
    if (warned)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Malformed device-interface broadcast"));
    QCOMPARE(interfacePathFromBroadcast(reinterpret_cast<LParam>(words.data())), std::nullopt);
    // A null lParam is rejected too.
    QCOMPARE(interfacePathFromBroadcast(0), std::nullopt);
}

void TestDeviceMessages::filtersSeeMessage()
{
    RecordingFilter first;
    RecordingFilter second;
    Message message{42, kWmDeviceChange, kDbtDevNodesChanged, 0};

    // No recorder consumes the message, so delivery reports false, yet both recorders saw it.
    QVERIFY(!deliverToNativeEventFilters(message));

    for (const RecordingFilter *filter : {&first, &second}) {
        QCOMPARE(filter->entries.size(), 1u);
        QCOMPARE(filter->entries[0].eventType, QByteArray("windows_generic_MSG"));
        QCOMPARE(filter->entries[0].message.window, WindowHandle(42));
        QCOMPARE(filter->entries[0].message.message, kWmDeviceChange);
        QCOMPARE(filter->entries[0].message.wParam, kDbtDevNodesChanged);
        QCOMPARE(filter->entries[0].message.lParam, LParam(0));
    }
}

void TestDeviceMessages::consumingFilterAnswers()
{
    // This recorder consumes the message and answers 7, which delivery copies into result and
    // reports as handled.
    RecordingFilter consumer(true, 7);
    Message message{1, kWmUser + 1, 5, 6};
    qintptr result = 0;

    QVERIFY(deliverToNativeEventFilters(message, &result));
    QCOMPARE(result, qintptr(7));
}

void TestDeviceMessages::noDeliveryOffGuiThread()
{
    RecordingFilter filter;
    // Starts true, so only the worker's call can make it false.
    bool delivered = true;
    QThread *thread = QThread::create([&] {
        Message message{1, kWmDeviceChange, kDbtDevNodesChanged, 0};
        delivered = deliverToNativeEventFilters(message);
    });
    // Delivery from a thread other than the GUI thread warns, refuses and reaches no filter.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not on the GUI thread"));
    thread->start();
    // Waits at most 30 s, so a hung worker fails the test instead of blocking it.
    QVERIFY(thread->wait(30000));
    delete thread;

    QVERIFY(!delivered);
    QVERIFY(filter.entries.empty());
}

void TestDeviceMessages::routesByInterfaceClass()
{
    RecordingFilter filter;
    NotificationRouter router;
    const NotificationHandle com = router.add(10, DeviceInterfaceBroadcast::filter(kComPortInterfaceClass));
    const NotificationHandle dfu = router.add(11, DeviceInterfaceBroadcast::filter(kDfuInterfaceClass));
    // Handles are nonzero and distinct, since 0 means refused.
    QVERIFY(com != 0 && dfu != 0 && com != dfu);

    router.deliverInterfaceChange(kDbtDeviceArrival, kComPortInterfaceClass, QStringLiteral("com-path"));
    router.deliverInterfaceChange(kDbtDeviceRemoveComplete, kDfuInterfaceClass, QStringLiteral("dfu-path"));
    // The nodes change has no class: it goes once, to kAllWindows, not to each registered window.
    router.deliverNodesChanged();
    QVERIFY(router.remove(com));
    // A handle is released only once; the second remove fails.
    QVERIFY(!router.remove(com));
    router.deliverInterfaceChange(kDbtDeviceArrival, kComPortInterfaceClass, QStringLiteral("unheard"));

    // The arrival after the release reaches nobody, which leaves three entries: one per class
    // change and one for the nodes change.
    QCOMPARE(filter.entries.size(), 3u);
    QCOMPARE(filter.entries[0].message.window, WindowHandle(10));
    QCOMPARE(filter.entries[0].message.wParam, kDbtDeviceArrival);
    QCOMPARE(filter.entries[0].path, std::optional<QString>("com-path"));
    QCOMPARE(filter.entries[1].message.window, WindowHandle(11));
    QCOMPARE(filter.entries[1].message.wParam, kDbtDeviceRemoveComplete);
    QCOMPARE(filter.entries[1].path, std::optional<QString>("dfu-path"));
    QCOMPARE(filter.entries[2].message.window, kAllWindows);
    QCOMPARE(filter.entries[2].message.wParam, kDbtDevNodesChanged);
    QVERIFY(!router.isRegistered(kComPortInterfaceClass));
    QVERIFY(router.isRegistered(kDfuInterfaceClass));
}

void TestDeviceMessages::refusesBadRegistrations_data()
{
    QTest::addColumn<WindowHandle>("window");
    QTest::addColumn<quint32>("size");
    QTest::addColumn<quint32>("deviceType");

    // Each row breaks one rule of a registration: a null window, a filter shorter than the full 32
    // bytes, or a device type other than the interface one.
    QTest::newRow("null window") << WindowHandle(0) << 32u << kDbtDevTypDeviceInterface;
    QTest::newRow("short filter") << WindowHandle(1) << 12u << kDbtDevTypDeviceInterface;
    QTest::newRow("other device type") << WindowHandle(1) << 32u << 2u;
}

void TestDeviceMessages::refusesBadRegistrations()
{
    QFETCH(WindowHandle, window);
    QFETCH(quint32, size);
    QFETCH(quint32, deviceType);

    DeviceInterfaceBroadcast filter = DeviceInterfaceBroadcast::filter(kComPortInterfaceClass);
    filter.size = size;
    filter.deviceType = deviceType;
    NotificationRouter router;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Device notification refused"));
    // A refused registration gets handle 0, warns and leaves its class unregistered.
    QCOMPARE(router.add(window, filter), NotificationHandle(0));
    QVERIFY(!router.isRegistered(kComPortInterfaceClass));
}

void TestDeviceMessages::releaseDuringDelivery()
{
    // A window that releases the other's registration while its own message is delivered.
    NotificationRouter router;
    // Both windows listen to the same class, and the first is registered first.
    const NotificationHandle first = router.add(1, DeviceInterfaceBroadcast::filter(kComPortInterfaceClass));
    const NotificationHandle second = router.add(2, DeviceInterfaceBroadcast::filter(kComPortInterfaceClass));

    class Releasing : public RecordingFilter
    {
    public:
        Releasing(NotificationRouter &router, NotificationHandle victim) : m_router(router), m_victim(victim) {}
        bool nativeEventFilter(const QByteArray &type, void *message, qintptr *result) override
        {
            // Runs on every message it sees. Only the first call removes anything; later calls
            // fail on the already released handle.
            m_router.remove(m_victim);
            return RecordingFilter::nativeEventFilter(type, message, result);
        }

    private:
        NotificationRouter &m_router;
        NotificationHandle m_victim;
    } filter(router, second);

    router.deliverInterfaceChange(kDbtDeviceArrival, kComPortInterfaceClass, QStringLiteral("p"));
    // The second window gets nothing, although it was released only after delivery began. The
    // first is still registered, so removing it succeeds.
    QCOMPARE(filter.entries.size(), 1u);
    QCOMPARE(filter.entries[0].message.window, WindowHandle(1));
    QVERIFY(router.remove(first));
}

QTEST_GUILESS_MAIN(TestDeviceMessages)
#include "tst_devicemessages.moc"
