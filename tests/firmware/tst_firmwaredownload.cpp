// A bootloader arrival runs the download on the global thread pool: its progress reaches the
// link queued, in the GUI thread; one download at a time, a second arrival meanwhile is ignored;
// the gate opens again when the download ends.
#include "devicecomm.h"

#include "device/messagelog.h"
#include "dfu.h"
#include "dfureport.h"
#include "dfutestsupport.h"
#include "downloadscript.h"
#include "fakeplatformbackend.h"
#include "firmwaredownloadgate.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QSemaphore>
#include <QThreadPool>
#include <QThread>
#include <QtTest>

#include <atomic>

using namespace fwtest;
using namespace platform;

namespace {

constexpr WindowHandle kWindow = 77;
const QString kDfuPath = "\\\\?\\USB#VID_0483&PID_DF11#3574364C3034#" + kDfuInterfaceClass.toString();
// Another board in its bootloader: the same IDs, its own serial number.
const QString kOtherDfuPath = "\\\\?\\USB#VID_0483&PID_DF11#2063346B5548#" + kDfuInterfaceClass.toString();
constexpr int kWaitMs = 30000;

// Lets the test hold the engine in its first poll-timeout sleep, mid-download.
QSemaphore engineHeld;
QSemaphore engineResume;
std::atomic_bool holdNextSleep{false};

void holdingSleep(unsigned)
{
    if (!holdNextSleep.exchange(false))
        return;
    engineHeld.release();
    // Bounded, so that a failed test cannot leave the pool thread waiting for ever.
    engineResume.tryAcquire(1, kWaitMs);
}

class ProgressLink : public DeviceComm
{
public:
    ProgressLink() : DeviceComm(nullptr) {}

    void onDfuProgress(const QString &desc, qulonglong curr, qulonglong max) const override
    {
        received.append({desc, curr, max});
        if (QThread::currentThread() != thread())
            offThread = true;
    }

    void onDfuFinished(int result, const QString &message) const override
    {
        results.append(result);
        messages.append(message);
    }

    mutable QList<Report> received;
    mutable QList<int> results;
    mutable QStringList messages;
    mutable bool offThread = false;

protected:
    void onDataReceived(bool) override { rxBuffer.clear(); }
    bool isOwnDevice(const QString &) override { return false; }
    void onConnected(bool, const QString &) override {}
    void onDisconnected() override {}
};

} // namespace

class TestFirmwareDownload : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dfutest::resetAll();
        dfuSleepHook = holdingSleep;
        fake = FakePlatformBackend::install();
    }

    void cleanup()
    {
        // A test that failed mid-download lets the download go on to its end.
        holdNextSleep = false;
        if (FirmwareDownloadGate::isRunning())
            engineResume.release();
        QTRY_VERIFY_WITH_TIMEOUT(!FirmwareDownloadGate::isRunning(), kWaitMs);
        engineHeld.tryAcquire(engineHeld.available());
        engineResume.tryAcquire(engineResume.available());
    }

    void arrivalDownloadsAndReleasesTheGate()
    {
        const std::vector<uint8_t> image = embeddedImage();
        plugBootloader();
        fakeusb::setScript(downloadScript(image));
        holdNextSleep = true;

        ProgressLink link;
        link.startDetection(kWindow);
        link.noteFirmwareUpdateRequested();
        MessageLog log;
        fake->injectArrival(kDfuInterfaceClass, kDfuPath);

        // Mid-download: the gate is held, and another arrival starts nothing, even one that
        // follows a second update command.
        QVERIFY(engineHeld.tryAcquire(1, kWaitMs));
        QVERIFY(FirmwareDownloadGate::isRunning());
        link.noteFirmwareUpdateRequested();
        fake->injectArrival(kDfuInterfaceClass, kDfuPath);
        QCOMPARE(log.lines().filter("bootloader arrival ignored").size(), 1);

        engineResume.release();
        QTRY_VERIFY_WITH_TIMEOUT(!FirmwareDownloadGate::isRunning(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(link.received.size(), expectedReports(image.size()).size(), kWaitMs);
        QCOMPARE(link.received, expectedReports(image.size()));
        QVERIFY(!link.offThread);
        // Exactly one download: the script was played once, to its end.
        QCOMPARE(qt(fakeusb::mismatches()), QStringList());
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
    }

    void nextArrivalAfterTheEndDownloadsAgain()
    {
        ProgressLink link;
        link.startDetection(kWindow);
        MessageLog log;
        for (int round = 0; round < 2; ++round) {
            dfutest::events.clear();
            link.noteFirmwareUpdateRequested();
            fake->injectArrival(kDfuInterfaceClass, kDfuPath);
            QTRY_VERIFY_WITH_TIMEOUT(!FirmwareDownloadGate::isRunning(), kWaitMs);
            // No bootloader answers: the engine ran and found none.
            QCOMPARE(qt(dfutest::events).last(), QStringLiteral("No DFU capable USB device available"));
        }
        QVERIFY(!log.contains("bootloader arrival ignored"));
        QCOMPARE(link.received, QList<Report>());
    }

    void stopEndsARunningDownloadSoon()
    {
        // Found idle, the engine sleeps, really, and only the stop can end its sleep within the
        // wait below.
        dfuSleepHook = dfutest::sleepUntilStopped;
        plugBootloader();
        fakeusb::setScript({dfutest::getStatus(stateDfuIdle, dfuMaxPollTimeout)});

        ProgressLink link;
        link.startDetection(kWindow);
        link.noteFirmwareUpdateRequested();
        fake->injectArrival(kDfuInterfaceClass, kDfuPath);
        QTRY_COMPARE_WITH_TIMEOUT(fakeusb::exchangesDone(), size_t(1), kWaitMs);
        QVERIFY(FirmwareDownloadGate::isRunning());

        // What closing the window does.
        link.stopFirmwareDownload();
        QTRY_VERIFY_WITH_TIMEOUT(!FirmwareDownloadGate::isRunning(), dfutest::kStopWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(link.results, QList<int>{dfuExitIoErr}, kWaitMs);
        QCOMPARE(qt(dfutest::events).last(), QStringLiteral("Download stopped"));
    }

    void failedDownloadIsReportedAndTheNextOneRuns()
    {
        // Two bootloaders end the first download; with one left the next arrival writes it.
        plugBootloader();
        plugBootloader();
        ProgressLink link;
        link.startDetection(kWindow);
        link.noteFirmwareUpdateRequested();
        fake->injectArrival(kDfuInterfaceClass, kDfuPath);
        QTRY_COMPARE_WITH_TIMEOUT(link.results, QList<int>{dfuExitIoErr}, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!FirmwareDownloadGate::isRunning(), kWaitMs);

        const std::vector<uint8_t> image = embeddedImage();
        fakeusb::reset();
        plugBootloader();
        fakeusb::setScript(downloadScript(image));
        link.noteFirmwareUpdateRequested();
        fake->injectArrival(kDfuInterfaceClass, kDfuPath);
        QTRY_COMPARE_WITH_TIMEOUT(link.results, (QList<int>{dfuExitIoErr, 0}), kWaitMs);
        QCOMPARE(qt(fakeusb::mismatches()), QStringList());
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
    }

    void onlyTheFirstArrivalOfTheWindowIsWritten()
    {
        ProgressLink link;
        QSignalSpy asked(&link, &DeviceComm::unaskedBootloader);
        link.startDetection(kWindow);
        link.noteFirmwareUpdateRequested();
        fake->injectArrival(kDfuInterfaceClass, kDfuPath);
        // No bootloader answers: the download that started ends at once.
        QTRY_COMPARE_WITH_TIMEOUT(link.results, QList<int>{dfuExitIoErr}, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!FirmwareDownloadGate::isRunning(), kWaitMs);
        QCOMPARE(asked.size(), 0);

        // Well within the window, a second board: asked about, not written.
        fake->injectArrival(kDfuInterfaceClass, kOtherDfuPath);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().first().toString(), kOtherDfuPath);
        QVERIFY(!FirmwareDownloadGate::isRunning());
    }

    void yesDuringADownloadAsksAgainWhenItEnds_data()
    {
        QTest::addColumn<bool>("unpluggedMeanwhile");
        QTest::newRow("board still there") << false;
        QTest::newRow("board unplugged meanwhile") << true;
    }

    void yesDuringADownloadAsksAgainWhenItEnds()
    {
        QFETCH(bool, unpluggedMeanwhile);
        const std::vector<uint8_t> image = embeddedImage();
        plugBootloader();
        fakeusb::setScript(downloadScript(image));
        holdNextSleep = true;

        ProgressLink link;
        QSignalSpy asked(&link, &DeviceComm::unaskedBootloader);
        link.startDetection(kWindow);
        link.noteFirmwareUpdateRequested();
        fake->injectArrival(kDfuInterfaceClass, kDfuPath);
        QVERIFY(engineHeld.tryAcquire(1, kWaitMs));

        // The other board arrives mid-download and the user says yes to it.
        fake->injectArrival(kDfuInterfaceClass, kOtherDfuPath);
        QCOMPARE(asked.size(), 1);
        MessageLog log;
        link.startAskedFirmwareDownload(kOtherDfuPath);
        QCOMPARE(log.lines().filter("asked about again when it ends").size(), 1);
        if (unpluggedMeanwhile)
            fake->injectRemoval(kDfuInterfaceClass, kOtherDfuPath);

        engineResume.release();
        QTRY_COMPARE_WITH_TIMEOUT(link.results, QList<int>{0}, kWaitMs);
        // Everything the download job posted has been delivered.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kWaitMs));
        QCoreApplication::processEvents();
        QCOMPARE(asked.size(), unpluggedMeanwhile ? 1 : 2);
        QCOMPARE(asked.last().first().toString(), kOtherDfuPath);
        // Only the first board was written.
        QCOMPARE(qt(fakeusb::mismatches()), QStringList());
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
    }

    void failureTextCarriesTheEngineMessage_data()
    {
        QTest::addColumn<bool>("plugged");
        QTest::addColumn<int>("transferSize");
        QTest::addColumn<int>("state"); // found in
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("logged");

        QTest::newRow("64") << true << 0 << int(stateDfuIdle)
                            << "Firmware update failed (error 64): Transfer size must be specified"
                            << "W: Transfer size must be specified";
        QTest::newRow("74") << false << 2048 << int(stateDfuIdle)
                            << "Firmware update failed (error 74): No DFU capable USB device available"
                            << "W: No DFU capable USB device available";
        QTest::newRow("76") << true << 2048 << int(stateAppIdle)
                            << "Firmware update failed (error 76): Device still in Run-Time Mode!"
                            << "W: Device still in Run-Time Mode!";
    }

    void failureTextCarriesTheEngineMessage()
    {
        QFETCH(bool, plugged);
        QFETCH(int, transferSize);
        QFETCH(int, state);
        QFETCH(QString, status);
        QFETCH(QString, logged);

        if (plugged) {
            fakeusb::plug(dfutest::bootloader(uint16_t(transferSize)));
            fakeusb::setScript({dfutest::getStatus(uint8_t(state))});
        }
        TilvaronComm comm(nullptr);
        QStringList failures;
        connect(&comm, &DeviceComm::signalEvent, this, [&](QSharedPointer<TilvaronEvent> event) {
            const auto *update = dynamic_cast<TilvaronUpdateFw *>(event.data());
            if (update && update->state == TilvaronUpdateFw::State::Failed)
                failures.append(update->desc);
        });
        MessageLog log;
        comm.startDetection(kWindow);
        comm.noteFirmwareUpdateRequested();
        fake->injectArrival(kDfuInterfaceClass, kDfuPath);

        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, kWaitMs);
        QCOMPARE(failures.first(), status);
        // In the application's log once, as a warning.
        QCOMPARE(log.lines().filter(logged).size(), 1);
        QCOMPARE(log.count(logged), 1);
    }

private:
    FakePlatformBackend *fake = nullptr;
};

QTEST_GUILESS_MAIN(TestFirmwareDownload)
#include "tst_firmwaredownload.moc"
