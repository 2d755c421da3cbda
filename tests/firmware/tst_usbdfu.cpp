// The download front end: the embedded image reaches the bootloader byte for byte through the
// engine, the engine's progress becomes the signal with the phase texts, and the failures before
// any USB traffic.
#include "usbdfu.h"

#include "device/messagelog.h"
#include "downloadscript.h"
#include "dfu.h"
#include "dfureport.h"
#include "dfutestsupport.h"

#include <QDir>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

using namespace fwtest;

namespace {

QList<Report> reports(const QSignalSpy &spy)
{
    QList<Report> list;
    for (const QList<QVariant> &args : spy)
        list.append({args.at(0).toString(), args.at(1).toULongLong(), args.at(2).toULongLong()});
    return list;
}

} // namespace

class TestUsbDfu : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void phaseTexts_data();
    void phaseTexts();
    void downloadsTheEmbeddedImage();
    void noDeviceFails();
    void fatalErrorReturnsItsCode();
    void engineMessagesGoToTheApplicationLog_data();
    void engineMessagesGoToTheApplicationLog();
    void secondDownloadReportsToTheNewObject();
    void resourceMissing();
    void temporaryFileUnavailable();

private:
    // Fresh, empty: what is left in it after a download was left by the download.
    const QString baseTemp = QDir::tempPath();
    QScopedPointer<QTemporaryDir> tempDir;
};

void TestUsbDfu::init()
{
    dfutest::resetAll();
    // Not inside the previous test's folder, which goes with its QTemporaryDir.
    tempDir.reset();
    tempDir.reset(new QTemporaryDir(baseTemp + QStringLiteral("/corvasel-fwtest-XXXXXX")));
    QVERIFY(tempDir->isValid());
    qputenv("TMPDIR", tempDir->path().toLocal8Bit());
}

void TestUsbDfu::phaseTexts_data()
{
    QTest::addColumn<QByteArray>("engine");
    QTest::addColumn<QString>("shown");
    QTest::newRow("erase") << QByteArray("Erase   ") << "Erasing memory";
    QTest::newRow("download") << QByteArray("Download") << "Writing FW";
    QTest::newRow("erase without its blanks") << QByteArray("Erase") << "Erase";
    QTest::newRow("erase with a fourth blank") << QByteArray("Erase    ") << "Erase    ";
    QTest::newRow("download in lower case") << QByteArray("download") << "download";
    QTest::newRow("other phase") << QByteArray("Upload") << "Upload";
    QTest::newRow("UTF-8") << QByteArray("Mažu") << QString::fromUtf8("Mažu");
}

void TestUsbDfu::phaseTexts()
{
    QFETCH(QByteArray, engine);
    QFETCH(QString, shown);
    UsbDfu dfu;
    QSignalSpy spy(&dfu, &UsbDfu::dfuProgress);
    dfu.onEngineProgress(engine.constData(), 7, 9);
    QCOMPARE(reports(spy), (QList<Report>{{shown, 7, 9}}));
}

void TestUsbDfu::downloadsTheEmbeddedImage()
{
    const std::vector<uint8_t> image = embeddedImage();
    QCOMPARE(image.size(), size_t(43528));
    plugBootloader();
    fakeusb::setScript(downloadScript(image));

    UsbDfu dfu;
    QSignalSpy spy(&dfu, &UsbDfu::dfuProgress);
    QCOMPARE(dfu.update(), 0);

    QCOMPARE(qt(fakeusb::mismatches()), QStringList());
    QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
    // Every report, unthrottled, as the engine made it.
    QCOMPARE(reports(spy), expectedReports(image.size()));
    QCOMPARE(QDir(tempDir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestUsbDfu::noDeviceFails()
{
    UsbDfu dfu;
    QSignalSpy spy(&dfu, &UsbDfu::dfuProgress);
    QCOMPARE(dfu.update(), dfuExitIoErr);
    QCOMPARE(spy.size(), 0);
    QCOMPARE(qt(dfutest::events).last(), QStringLiteral("No DFU capable USB device available"));
    QCOMPARE(QDir(tempDir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestUsbDfu::engineMessagesGoToTheApplicationLog_data()
{
    QTest::addColumn<int>("bootloaders");
    QTest::addColumn<QStringList>("logged");
    // The embedded image is raw: every download warns that it has no suffix.
    const QStringList noSuffix{"W: Warning: Invalid DFU suffix signature",
                               "W: A valid DFU suffix will be required in a future release of the download engine"};
    QTest::newRow("no device") << 0 << noSuffix + QStringList{"W: No DFU capable USB device available"};
    // The engine's text ends with a line feed of its own.
    QTest::newRow("two devices")
        << 2
        << noSuffix
               + QStringList{"W: More than one DFU capable USB device found! Try `--list' and specify the serial "
                             "number or disconnect all but one device"};
}

void TestUsbDfu::engineMessagesGoToTheApplicationLog()
{
    QFETCH(int, bootloaders);
    QFETCH(QStringList, logged);
    for (int i = 0; i < bootloaders; ++i)
        plugBootloader();

    // Standard error into a file for the download.
    QTemporaryFile captured;
    QVERIFY(captured.open());
    fflush(stderr);
    const int savedStderr = dup(STDERR_FILENO);
    QVERIFY(savedStderr >= 0);
    QVERIFY(dup2(captured.handle(), STDERR_FILENO) >= 0);
    MessageLog log;
    UsbDfu dfu;
    QSignalSpy finished(&dfu, &UsbDfu::dfuFinished);
    const int result = dfu.update();
    fflush(stderr);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);

    QCOMPARE(result, dfuExitIoErr);
    QCOMPARE(log.lines(), logged);
    QCOMPARE(captured.readAll(), QByteArray());
    // The failure's message, without the log's level.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(1).toString(), logged.last().mid(3));
}

void TestUsbDfu::fatalErrorReturnsItsCode()
{
    // Two bootloaders: the engine refuses to choose, the process goes on, the file is gone.
    plugBootloader();
    plugBootloader();
    UsbDfu failing;
    QSignalSpy failed(&failing, &UsbDfu::dfuFinished);
    QCOMPARE(failing.update(), dfuExitIoErr);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toInt(), dfuExitIoErr);
    QCOMPARE(fakeusb::openHandles(), 0);
    QVERIFY(!fakeusb::contextAlive());
    QCOMPARE(QDir(tempDir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    // Unplug one: the next download goes through, with nothing reset by the test but the devices.
    const std::vector<uint8_t> image = embeddedImage();
    fakeusb::reset();
    plugBootloader();
    fakeusb::setScript(downloadScript(image));
    UsbDfu next;
    QSignalSpy done(&next, &UsbDfu::dfuFinished);
    QCOMPARE(next.update(), 0);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.first().first().toInt(), 0);
    QCOMPARE(qt(fakeusb::mismatches()), QStringList());
    QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
}

void TestUsbDfu::secondDownloadReportsToTheNewObject()
{
    const std::vector<uint8_t> image = embeddedImage();
    UsbDfu first;
    UsbDfu second;
    QSignalSpy firstSpy(&first, &UsbDfu::dfuProgress);
    QSignalSpy secondSpy(&second, &UsbDfu::dfuProgress);
    for (UsbDfu *dfu : {&first, &second}) {
        dfutest::resetAll();
        plugBootloader();
        fakeusb::setScript(downloadScript(image));
        QCOMPARE(dfu->update(), 0);
    }
    QCOMPARE(reports(firstSpy), expectedReports(image.size()));
    QCOMPARE(reports(secondSpy), expectedReports(image.size()));
}

void TestUsbDfu::resourceMissing()
{
    Q_CLEANUP_RESOURCE(firmware_image);
    const auto restore = qScopeGuard([] { Q_INIT_RESOURCE(firmware_image); });
    plugBootloader();

    MessageLog log;
    UsbDfu dfu;
    QCOMPARE(dfu.update(), -1);

    QCOMPARE(log.lines(), QStringList{"W: Resource not found"});
    QCOMPARE(qt(fakeusb::calls()), QStringList());
    QVERIFY(!fakeusb::contextAlive());
    QCOMPARE(QDir(tempDir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestUsbDfu::temporaryFileUnavailable()
{
    // A file where the folder should be: nothing can be created in it, not even by root.
    QFile blocker(tempDir->filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("TMPDIR", blocker.fileName().toLocal8Bit());
    plugBootloader();

    MessageLog log;
    UsbDfu dfu;
    QCOMPARE(dfu.update(), -1);

    QCOMPARE(log.lines(), QStringList{"W: Cannot create temporary file"});
    QCOMPARE(qt(fakeusb::calls()), QStringList());
    QVERIFY(!fakeusb::contextAlive());
}

QTEST_GUILESS_MAIN(TestUsbDfu)
#include "tst_usbdfu.moc"
