// The bootloader's driver: whether it is attached without one (the decision table over the
// present devices), and the installation: the question, the archive written to a temporary zip
// file, the elevated PowerShell with its script, and what the user sees on each failure.
#include "devicecomm.h"

#include "device/messagelog.h"
#include "dfudriverresources.h"
#include "driverinstalldialogs.h"
#include "fakeplatformbackend.h"
#include "platform/windowscommandline.h"
#include "tilvaronevents.h"

#include <QDir>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace platform;

namespace {

// The window handle given to startDetection; it reappears as the first argument of each recorded
// runElevated call.
constexpr WindowHandle kWindow = 77;
const QString kTitle = QStringLiteral("Driver Installation");
const QString kQuestion = QStringLiteral(
    "To update the firmware, the DFU driver must be installed.\nDo you want to start the installation now?\n"
    "Windows PowerShell will be launched with administrator privileges.");
// The bootloader's full first hardware ID; check_data varies it to find out what the matching
// accepts.
const QString kBootloaderId = QStringLiteral("USB\\VID_0483&PID_DF11&REV_2200");
// The three log lines expected from needsDfuDriverInstall, one for each outcome in check_data.
const QString kFound = QString::fromUtf8("Nalezeno DFU zařízení s ClassGuid, není potřeba instalovat driver.");
const QString kFoundWithout = QString::fromUtf8("Nalezeno DFU zařízení bez ClassGuid, je třeba instalovat driver.");
const QString kNotFound = QString::fromUtf8("Žádné DFU zařízení nebylo nalezeno.");

// A message box as the test's dialog hooks saw it; toString lets QCOMPARE print mismatches.
struct Box {
    QString title;
    QString text;
    bool operator==(const Box &) const = default;
};

char *toString(const Box &box)
{
    // Returned through qstrdup because QTest frees the string after printing it.
    return qstrdup(qPrintable(QStringLiteral("(%1 | %2)").arg(box.title, box.text)));
}

// The smallest concrete DeviceComm: it claims no device and discards received bytes, so only the
// driver check and installation are exercised.
class Link : public DeviceComm
{
public:
    Link() : DeviceComm(nullptr) {}
    void onDfuProgress(const QString &, qulonglong, qulonglong) const override {}

protected:
    void onDataReceived(bool) override { rxBuffer.clear(); }
    bool isOwnDevice(const QString &) override { return false; }
    void onConnected(bool, const QString &) override {}
    void onDisconnected() override {}
};

PresentDevice device(QStringList hardwareIds, bool withClass)
{
    // withClass decides whether the device reports the COM-port interface class or none.
    return PresentDevice{std::move(hardwareIds), withClass ? std::optional(kComPortInterfaceClass) : std::nullopt};
}

QByteArray driverArchive()
{
    return QResource(QStringLiteral(":/drivers/DFU_driver")).uncompressedData();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The PowerShell literal string at `from` in `script`, read back as PowerShell reads it.
QString readPowerShellLiteral(const QString &script, qsizetype from)
{
    // Besides the ASCII apostrophe, the four single quotation marks U+2018 to U+201B also open and
    // close a literal here.
    const auto isQuote = [](QChar c) {
        return c == '\'' || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) || c == QChar(0x201B);
    };
    if (from >= script.size() || !isQuote(script.at(from)))
        return QStringLiteral("<no literal>");
    QString text;
    for (qsizetype i = from + 1; i < script.size(); ++i) {
        if (!isQuote(script.at(i))) {
            text += script.at(i);
        } else if (i + 1 < script.size() && isQuote(script.at(i + 1))) {
            // Two quotes in a row stand for one quote character, and the second one is kept.
            text += script.at(++i);
        } else {
            return text;
        }
    }
    // Reached when the script ends before a closing quote.
    return QStringLiteral("<unclosed literal>");
}

} // namespace

class TestDfuDriver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void check_data();
    void check();
    void declined_data();
    void declined();
    void launchFailureKeepsTheArchive();
    void launched_data();
    void launched();
    void script_data();
    void script();
    void temporaryFileNotWritable();
    void resourceMissing();
    void linuxBackendWithoutTheProgram();

private:
    // A link with the main window's handle, the fake platform, and the boxes answered here.
    void answer(QMessageBox::StandardButton button) { m_answer = button; }
    // The zip files in the temporary directory.
    QStringList archives() const;

    FakePlatformBackend *fake = nullptr;
    // Taken when the test object is built, before init points TMPDIR elsewhere, so every test's
    // folder lands in the real temporary directory.
    const QString baseTemp = QDir::tempPath();
    QScopedPointer<QTemporaryDir> tempDir;
    QScopedPointer<Link> link;
    QMessageBox::StandardButton m_answer = QMessageBox::No;
    QList<Box> questions;
    QList<Box> criticals;
};

void TestDfuDriver::init()
{
    // Not inside the previous test's folder, which goes with its QTemporaryDir.
    tempDir.reset();
    tempDir.reset(new QTemporaryDir(baseTemp + QStringLiteral("/corvasel-fwtest-XXXXXX")));
    QVERIFY(tempDir->isValid());
    // QDir::tempPath reads TMPDIR on Unix, so the archive written by the code under test ends up
    // in this test's folder.
    qputenv("TMPDIR", tempDir->path().toLocal8Bit());
    fake = FakePlatformBackend::install();
    questions.clear();
    criticals.clear();
    m_answer = QMessageBox::No;
    // The question hook records each box and answers with m_answer, which a test sets through
    // answer() before acting.
    driverinstalldialogs::setQuestion([this](QWidget *, const QString &title, const QString &text) {
        questions.append({title, text});
        return m_answer;
    });
    driverinstalldialogs::setCritical([this](QWidget *, const QString &title, const QString &text) {
        criticals.append({title, text});
    });
    // A fresh link per test, so no state carries over; the backend calls made by startDetection
    // are cleared right after, so each test sees only its own.
    link.reset(new Link);
    link->startDetection(kWindow);
    fake->clearCalls();
}

void TestDfuDriver::cleanup()
{
    // The link goes first, then the hooks are emptied so no later test reaches this object through
    // its captured this.
    link.reset();
    driverinstalldialogs::setQuestion({});
    driverinstalldialogs::setCritical({});
}

QStringList TestDfuDriver::archives() const
{
    QStringList paths;
    // Lists every entry, folders included; script() creates a subfolder and so lists the files
    // itself.
    const QDir dir(tempDir->path());
    for (const QString &name : dir.entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        paths.append(dir.filePath(name));
    return paths;
}

void TestDfuDriver::check_data()
{
    QTest::addColumn<QList<PresentDevice>>("devices");
    QTest::addColumn<bool>("needed");
    QTest::addColumn<QString>("line");

    const PresentDevice withDriver = device({kBootloaderId, "USB\\VID_0483&PID_DF11"}, true);
    const PresentDevice withoutDriver = device({kBootloaderId, "USB\\VID_0483&PID_DF11"}, false);
    const PresentDevice other = device({"USB\\VID_046D&PID_C52B&REV_1203"}, false);
    // A list of NUL-terminated UTF-16 strings and one more NUL: 2 + 62 + 2 * (n + 1) bytes.
    const auto padded = [](int n) { return device({kBootloaderId, QString(n, 'X')}, false); };

    // Read across the rows: only the first hardware ID of a device is matched, VID_0483 and
    // PID_DF11 may stand in either order but must be upper case, and the first device that matches
    // decides whether a driver is needed.
    QTest::newRow("no devices") << QList<PresentDevice>{} << false << kNotFound;
    QTest::newRow("other devices only") << QList<PresentDevice>{other} << false << kNotFound;
    QTest::newRow("bootloader with its driver") << QList<PresentDevice>{withDriver} << false << kFound;
    QTest::newRow("bootloader without a driver") << QList<PresentDevice>{withoutDriver} << true << kFoundWithout;
    QTest::newRow("after another device without a driver") << QList<PresentDevice>{other, withDriver} << false << kFound;
    QTest::newRow("two bootloaders: the first has a driver")
        << QList<PresentDevice>{withDriver, withoutDriver} << false << kFound;
    QTest::newRow("two bootloaders: the first has none")
        << QList<PresentDevice>{withoutDriver, withDriver} << true << kFoundWithout;
    QTest::newRow("first ID without revision") << QList<PresentDevice>{device({"USB\\VID_0483&PID_DF11"}, false)}
                                               << true << kFoundWithout;
    QTest::newRow("VID and PID anywhere in the first ID")
        << QList<PresentDevice>{device({"USB\\PID_DF11&VID_0483"}, false)} << true << kFoundWithout;
    QTest::newRow("bootloader only in a later ID")
        << QList<PresentDevice>{device({"USB\\VID_1234&PID_0001", kBootloaderId}, false)} << false << kNotFound;
    QTest::newRow("lower-case vid") << QList<PresentDevice>{device({"USB\\vid_0483&PID_DF11"}, false)} << false
                                    << kNotFound;
    QTest::newRow("lower-case product") << QList<PresentDevice>{device({"USB\\VID_0483&PID_df11"}, false)} << false
                                        << kNotFound;
    QTest::newRow("no hardware IDs") << QList<PresentDevice>{device({}, false)} << false << kNotFound;
    // n = 479 gives 2 + 62 + 960 = 1024 bytes and is still recognised; n = 480 gives 1026 bytes
    // and finds no bootloader.
    QTest::newRow("hardware IDs of 1024 bytes") << QList<PresentDevice>{padded(479)} << true << kFoundWithout;
    QTest::newRow("hardware IDs of 1026 bytes") << QList<PresentDevice>{padded(480)} << false << kNotFound;
}

void TestDfuDriver::check()
{
    QFETCH(QList<PresentDevice>, devices);
    QFETCH(bool, needed);
    QFETCH(QString, line);

    // The fake returns these devices, and the test expects presentDevices to be its only call.
    fake->setPresentDevices(devices);
    MessageLog log;
    QCOMPARE(link->needsDfuDriverInstall(), needed);
    QCOMPARE(log.lines(), QStringList{line});
    QCOMPARE(fake->calls(), QStringList{"presentDevices"});
}

void TestDfuDriver::declined_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("button");
    QTest::newRow("No") << QMessageBox::No;
    // Closing the box and Cancel count as declining, just like No.
    QTest::newRow("box closed") << QMessageBox::NoButton;
    QTest::newRow("Cancel") << QMessageBox::Cancel;
}

void TestDfuDriver::declined()
{
    QFETCH(QMessageBox::StandardButton, button);
    answer(button);
    QSignalSpy events(link.data(), &DeviceComm::signalEvent);

    link->installDfuDriver();

    // A declined question leaves no trace: no backend call, no archive, no error box and no event.
    QCOMPARE(questions, (QList<Box>{{kTitle, kQuestion}}));
    QCOMPARE(fake->calls(), QStringList());
    QCOMPARE(archives(), QStringList());
    QCOMPARE(criticals, QList<Box>());
    QCOMPARE(events.size(), 0);
}

void TestDfuDriver::launchFailureKeepsTheArchive()
{
    answer(QMessageBox::Yes);
    // The launch itself fails, as when the elevation prompt is dismissed.
    fake->setElevatedRun(ElevatedRun{false, std::nullopt, QStringLiteral("The operation was canceled by the user.")});
    QSignalSpy events(link.data(), &DeviceComm::signalEvent);
    MessageLog log;

    link->installDfuDriver();

    QCOMPARE(fake->calls().size(), 1);
    // The whole installation goes through one elevated PowerShell call with the script after
    // -Command.
    QVERIFY(fake->calls().first().startsWith("runElevated 77 powershell.exe -Command \""));
    QVERIFY(log.contains("W: Failed to launch pnputil elevated, error: \"The operation was canceled by the user.\""));
    QCOMPARE(criticals, (QList<Box>{{kTitle, "Failed to launch PowerShell elevated, error: The operation was canceled by the user."}}));
    QCOMPARE(events.size(), 0);
    // Nothing ran that would remove it.
    const QStringList left = archives();
    QCOMPARE(left.size(), 1);
    // The archive name is DFU_Driver_ plus six word characters and .zip, and the file still holds
    // the packaged bytes.
    QVERIFY2(QRegularExpression("/DFU_Driver_\\w{6}\\.zip$").match(left.first()).hasMatch(), qPrintable(left.first()));
    QCOMPARE(fileBytes(left.first()), driverArchive());
}

void TestDfuDriver::launched_data()
{
    QTest::addColumn<std::optional<int>>("exitCode");
    QTest::addColumn<QStringList>("logged");
    QTest::newRow("pnputil succeeded") << std::optional<int>(0) << QStringList{"pnputil exited with code 0"};
    QTest::newRow("pnputil failed") << std::optional<int>(1) << QStringList{"pnputil exited with code 1"};
    QTest::newRow("exit code unreadable") << std::optional<int>() << QStringList();
}

void TestDfuDriver::launched()
{
    QFETCH(std::optional<int>, exitCode);
    QFETCH(QStringList, logged);
    answer(QMessageBox::Yes);
    QByteArray whileRunning;
    // With exactly one file present, the callback keeps that file's bytes; otherwise it keeps the
    // file names, so a failed comparison shows what was there.
    fake->setElevatedRun(ElevatedRun{true, exitCode, QString()}, [&] {
        const QStringList present = archives();
        whileRunning = present.size() == 1 ? fileBytes(present.first()) : QByteArray("files: ") + present.join(' ').toUtf8();
    });
    QSignalSpy events(link.data(), &DeviceComm::signalEvent);
    MessageLog log;

    link->installDfuDriver();

    QCOMPARE(whileRunning, driverArchive());
    // An exit code is logged as it is, zero included; with no readable code nothing is logged.
    QCOMPARE(log.lines(), logged);
    QCOMPARE(criticals, QList<Box>());
    QCOMPARE(events.size(), 0);
}

void TestDfuDriver::script_data()
{
    QTest::addColumn<QString>("folder");
    // Each row makes a folder name that must survive both the Windows command line and the
    // PowerShell literal.
    QTest::newRow("plain") << "tmp";
    QTest::newRow("blanks") << "Local Settings/Temp dir";
    QTest::newRow("apostrophe") << "O'Brien";
    QTest::newRow("typographic apostrophe") << QString::fromUtf8("O’Brien");
    QTest::newRow("PowerShell expansions") << "$env:USERNAME $(whoami) `n";
    QTest::newRow("double quotes") << "say \"hi\"";
    QTest::newRow("backslashes before a quote") << "a\\\\\"b";
    QTest::newRow("wildcard characters") << "[x]*?";
}

void TestDfuDriver::script()
{
    QFETCH(QString, folder);
    const QString temp = tempDir->filePath(folder);
    QVERIFY(QDir().mkpath(temp));
    qputenv("TMPDIR", temp.toLocal8Bit());
    answer(QMessageBox::Yes);

    link->installDfuDriver();

    QCOMPARE(fake->calls().size(), 1);
    const QString prefix = QStringLiteral("runElevated 77 powershell.exe ");
    QVERIFY(fake->calls().first().startsWith(prefix));
    // Splitting the recorded command line the Windows way must give exactly -Command and the
    // script, so the quoting holds for every folder name.
    const QStringList arguments = splitWindowsCommandLine(fake->calls().first().mid(prefix.size()));
    QCOMPARE(arguments.size(), 2);
    QCOMPARE(arguments.first(), QStringLiteral("-Command"));
    const QString script = arguments.last();

    const QStringList left = QDir(temp).entryList(QDir::Files);
    QCOMPARE(left.size(), 1);
    // The full path the script must name, built from the folder's only file.
    const QString zipPath = temp + '/' + left.first();
    // Each mention of the archive is one literal string that PowerShell reads back as its path.
    const QString marker = QStringLiteral("-LiteralPath ");
    const qsizetype expand = script.indexOf("Expand-Archive " + marker);
    const qsizetype remove = script.indexOf("Remove-Item " + marker);
    QVERIFY(expand >= 0 && remove > expand);
    // 15 and 12 are the lengths of "Expand-Archive " and "Remove-Item ", so the offset lands on
    // the literal's opening quote.
    QCOMPARE(readPowerShellLiteral(script, expand + 15 + marker.size()), zipPath);
    QCOMPARE(readPowerShellLiteral(script, remove + 12 + marker.size()), zipPath);

    // The expected literal doubles the ASCII apostrophe and U+2019, then wraps the path in ASCII
    // quotes; for O'Brien the folder part reads O''Brien.
    QString literal = zipPath;
    for (const QChar quote : {QChar('\''), QChar(0x2019)})
        literal.replace(quote, QString(2, quote));
    literal = '\'' + literal + '\'';
    // On a 32-bit PowerShell under 64-bit Windows the script first changes to ../sysnative. It
    // then expands the archive into a GUID-named folder under TEMP and installs the INF files with
    // pnputil. If pnputil failed it waits for a key, and at the end it removes both the archive
    // and the folder.
    const QString expected =
        "if (-not [Environment]::Is64BitProcess -and [Environment]::Is64BitOperatingSystem) { cd ../sysnative };"
        "$driverDir = Join-Path $env:TEMP ('DFU_Driver_' + [guid]::NewGuid().ToString('N'));"
        "Expand-Archive -LiteralPath " + literal + " -DestinationPath \"$driverDir\" -Force;"
        "./pnputil /add-driver \"$driverDir\\*.inf\" /install;"
        "if ($LASTEXITCODE -ne 0) { Write-Host \"\"; Write-Host \"" + QString::fromUtf8("Instalace ovladače selhala. Stiskněte libovolnou klávesu...") + "\"; [void][System.Console]::ReadKey($true) };"
        "Remove-Item -LiteralPath " + literal + " -Force;"
        "Remove-Item -LiteralPath \"$driverDir\" -Recurse -Force";
    QCOMPARE(script, expected);
}

void TestDfuDriver::temporaryFileNotWritable()
{
    // A file where the folder should be: nothing can be created in it, not even by root.
    QFile blocker(tempDir->filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // TMPDIR names a plain file, so creating the temporary archive must fail.
    qputenv("TMPDIR", blocker.fileName().toLocal8Bit());
    answer(QMessageBox::Yes);
    QSignalSpy events(link.data(), &DeviceComm::signalEvent);

    link->installDfuDriver();

    // The failure arrives as a single ErrorMessage event with the dialog's title, not as a
    // critical box, and nothing is launched.
    QCOMPARE(events.size(), 1);
    const auto event = events.first().first().value<QSharedPointer<TilvaronEvent>>();
    const auto *error = dynamic_cast<const ErrorMessage *>(event.data());
    QVERIFY(error);
    QCOMPARE(error->title, kTitle);
    QCOMPARE(error->text, QStringLiteral("Unable to open the file  for writing"));
    QCOMPARE(fake->calls(), QStringList());
    QCOMPARE(criticals, QList<Box>());
}

void TestDfuDriver::resourceMissing()
{
    // Unregisters the package, so the resource path is invalid for this test.
    Q_CLEANUP_RESOURCE(dfu_driver);
    QVERIFY(!QResource(QStringLiteral(":/drivers/DFU_driver")).isValid());
    answer(QMessageBox::Yes);
    MessageLog log;

    link->installDfuDriver();

    // The question is still asked even though the package is missing; after Yes only a warning is
    // logged, with no backend call and no archive.
    QCOMPARE(questions.size(), 1);
    QCOMPARE(log.lines(), QStringList{"W: Resource not found"});
    QCOMPARE(fake->calls(), QStringList());
    QCOMPARE(archives(), QStringList());
    QCOMPARE(criticals, QList<Box>());

    // Every link registers the package again.
    Link another;
    // The re-registration leaves the package in place for the tests that run after this one.
    QVERIFY(QResource(QStringLiteral(":/drivers/DFU_driver")).isValid());
}

void TestDfuDriver::linuxBackendWithoutTheProgram()
{
    const QByteArray path = qgetenv("PATH");
    // PATH points at the empty temporary folder, so no program can be found; the guard restores
    // the old value on every exit from the test.
    qputenv("PATH", tempDir->path().toLocal8Bit());
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    // The real Linux backend, not the fake, so the error text is the system's own.
    const std::unique_ptr<Backend> system = createBackend(QStringLiteral("linux"));
    const ElevatedRun run = system->runElevated(kWindow, QStringLiteral("powershell.exe"), QStringLiteral("-Command \"x\""));
    QCOMPARE(run, (ElevatedRun{false, std::nullopt, QStringLiteral("No such file or directory")}));
}

QTEST_GUILESS_MAIN(TestDfuDriver)
#include "tst_dfudriver.moc"
