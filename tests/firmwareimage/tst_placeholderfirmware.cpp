#include "device/messagelog.h"
#include "embeddedfirmware.h"
#include "fakeplatformbackend.h"
#include "firmwaredownloadgate.h"
#include "ptycomm.h"
#include "ptyserver.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace platform;

namespace {

constexpr WindowHandle kWindow = 77;
const QString kDfuPath = "\\\\?\\USB#VID_0483&PID_DF11#3574364C3034#" + kDfuInterfaceClass.toString();
constexpr int kWaitMs = 30000;
const QString kRefused = QStringLiteral("The embedded firmware image is a placeholder, not the maker's firmware: ");

// The device link on a simulated device's pseudo-terminal, whose firmware is older than the
// image: connected as the arrival handling connects, which asks for the version.
class PtyLink : public PtyComm
{
public:
    bool connectTo(const QString &path)
    {
        const bool opened = open(path);
        onConnected(opened, path);
        return opened;
    }
};

} // namespace

// With the placeholder embedded, a platform of real devices is never offered the update and no
// bootloader of it is written, each with a debug line; a simulated one runs the whole update.
class TestPlaceholderFirmware : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (!embeddedfirmware::isPlaceholder())
            QSKIP("this build embeds the maker's firmware image");
        fake = FakePlatformBackend::install();
    }

    void offerAndBootloaderWrite_data();
    void offerAndBootloaderWrite();

private:
    FakePlatformBackend *fake = nullptr;
};

void TestPlaceholderFirmware::offerAndBootloaderWrite_data()
{
    QTest::addColumn<bool>("realDevices");
    QTest::newRow("real devices") << true;
    QTest::newRow("simulated devices") << false;
}

void TestPlaceholderFirmware::offerAndBootloaderWrite()
{
    QFETCH(bool, realDevices);
    fake->setReachesRealDevices(realDevices);
    tilvaronsim::PtyServer device(1);
    QVERIFY2(device.start(), qPrintable(device.errorString()));
    PtyLink link;
    QSignalSpy offers(&link, &DeviceComm::obsoleteFw);
    QSignalSpy asked(&link, &DeviceComm::unaskedBootloader);
    // The gate stays closed so that no download really starts: each start shows in the log.
    QVERIFY(FirmwareDownloadGate::tryStart());
    const auto release = qScopeGuard([] { FirmwareDownloadGate::finish(); });
    MessageLog log;
    link.startDetection(kWindow);

    // The device answers the version request with its older firmware.
    QVERIFY(link.connectTo(device.slavePath()));
    const QString notOffered = kRefused + "no update offered";
    if (realDevices)
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(notOffered), kWaitMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(offers.size(), 1, kWaitMs);

    // A board in bootloader mode arrives unasked; then one after the update command; then the
    // window's "Yes" to the question about the first.
    fake->injectArrival(kDfuInterfaceClass, kDfuPath);
    link.noteFirmwareUpdateRequested();
    fake->injectArrival(kDfuInterfaceClass, kDfuPath);
    link.startAskedFirmwareDownload(kDfuPath);

    const QStringList lines = log.lines();
    // Each attempt meets the download this test holds open.
    const int started = int(lines.filter("bootloader arrival ignored").size()
                            + lines.filter("asked about again when it ends").size());
    if (realDevices) {
        QCOMPARE(offers.size(), 0);
        QCOMPARE(asked.size(), 0);
        QCOMPARE(started, 0);
        QCOMPARE(lines.filter(kRefused).size(), 4);
        QCOMPARE(lines.filter(kRefused + "bootloader not written").size(), 3);
    } else {
        QCOMPARE(offers.size(), 1);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(started, 2);
        QCOMPARE(lines.filter(kRefused).size(), 0);
    }
}

QTEST_GUILESS_MAIN(TestPlaceholderFirmware)
#include "tst_placeholderfirmware.moc"
