// The firmware update end to end through the window, against the simulated device and its DfuSe
// bootloader: the download engine is the application's own, only the USB below it is simulated.
#include "device/messagelog.h"
#include "dfusebootloader.h"
#include "dfu.h"
#include "firmwaredownloadgate.h"
#include "mainwindow.h"
#include "ptyserver.h"
#include "sentframe.h"
#include "simbackend.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QResource>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>

namespace {

constexpr int kWaitMs = 60000;
const QString kObsoleteQuestionStart = QStringLiteral("Tilvaron firmware is outdated");
const QString kBootloaderQuestion = QStringLiteral(
    "A device in firmware-update mode was found. Do you want to write the Tilvaron firmware to it?");

QByteArray embeddedImage()
{
    const QResource resource(QStringLiteral(":/binaries/Tilvaron.bin"));
    return resource.uncompressedData();
}

// Answers every message box as the test says and keeps what each showed.
class BoxAnswerer
{
public:
    struct Box {
        QString title;
        QString text;
    };

    explicit BoxAnswerer(QMessageBox::StandardButton updateAnswer, QMessageBox::StandardButton bootloaderAnswer)
    {
        QObject::connect(&poll, &QTimer::timeout, [this, updateAnswer, bootloaderAnswer] {
            auto *open = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!open || !open->isVisible())
                return;
            boxes.append({open->windowTitle(), open->text()});
            const auto answer = open->text() == kBootloaderQuestion ? bootloaderAnswer : updateAnswer;
            if (QAbstractButton *button = open->button(answer))
                button->click();
            else
                open->reject();
        });
        poll.start(20);
    }

    int count(const QString &textStart) const
    {
        int n = 0;
        for (const Box &box : boxes)
            n += box.text.startsWith(textStart) ? 1 : 0;
        return n;
    }

    QList<Box> boxes;

private:
    QTimer poll;
};

// The window with its link, and what the link reports, read while each event is delivered.
class Session
{
public:
    Session() : window(std::make_unique<MainWindow>()), comm(*window->findChild<TilvaronComm *>())
    {
        QObject::connect(&comm, &DeviceComm::signalEvent, window.get(), [this](QSharedPointer<TilvaronEvent> e) {
            if (auto *c = dynamic_cast<TilvaronConnection *>(e.data()))
                connections.append({c->state, c->firmwareText});
            if (auto *fw = dynamic_cast<TilvaronUpdateFw *>(e.data()))
                progress.append({fw->state == TilvaronUpdateFw::State::Failed ? QStringLiteral("failed: ") + fw->desc : fw->desc, fw->curr, fw->max});
        }, Qt::DirectConnection);
        QObject::connect(&comm, &DeviceComm::writeDataRequest, window.get(), [this](const QByteArray &frame) {
            const SentFrame sent = decodeSentFrame(frame);
            if (sent.isSimple() && sent.code == tilvaron::kCmdFirmwareUpdate)
                ++updateCommands;
        }, Qt::DirectConnection);
        window->show();
        window->startDeviceDetection();
    }

    ~Session()
    {
        window->close();
        window.reset();
    }

    bool waitForState(int state, qsizetype after = 0)
    {
        return QTest::qWaitFor([&] {
            for (qsizetype i = after; i < connections.size(); ++i)
                if (connections[i].first == state)
                    return true;
            return false;
        }, kWaitMs);
    }

    // Texts of the status bar's labels.
    QStringList statusTexts() const
    {
        QStringList texts;
        for (QLabel *label : window->statusBar()->findChildren<QLabel *>())
            texts.append(label->text());
        return texts;
    }

    struct Report {
        QString desc;
        qulonglong curr;
        qulonglong max;
    };

    std::unique_ptr<MainWindow> window;
    TilvaronComm &comm;
    QList<QPair<int, QString>> connections;
    QList<Report> progress;
    std::atomic<int> updateCommands{0}; // frames of the update command handed to the link
};

// Once the question has closed, its answer has been handled on this thread: a download it
// started would hold the gate from then on.
bool questionClosedAndNoDownloadBegan()
{
    return QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, kWaitMs)
        && !FirmwareDownloadGate::isRunning();
}

// The text of the message box waiting for an answer; null when none is open.
QString openQuestion()
{
    auto *open = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    return open && open->isVisible() ? open->text() : QString();
}

bool containsPhase(const QList<Session::Report> &progress, const QString &desc, qulonglong curr, qulonglong max)
{
    for (const auto &r : progress)
        if (r.desc == desc && r.curr == curr && r.max == max)
            return true;
    return false;
}

} // namespace

class TestSimulatedUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName("Dornavel");
        QCoreApplication::setApplicationName("Corvasel");
        // Every simulator this process starts logs its frames to the same file.
        QVERIFY(logDir.isValid());
        qputenv(platform::SimBackend::kArgumentsVariable,
                (qEnvironmentVariable(platform::SimBackend::kArgumentsVariable) + " --log " + simulatorLogPath()).toLocal8Bit());
        sim = qobject_cast<platform::SimBackend *>(&platform::backend());
        QVERIFY2(sim, "CORVASEL_PLATFORM=sim expected");
        QVERIFY(sim->isPluggedIn());
    }

    // First: the device still has its older firmware and is offered the update.
    void updateQuestionClosesWhenTheDeviceGoes();
    void unaskedBoardGetsTheQuestionAndNoIsNothingWritten();
    void unaskedBoardWrittenWhileTheDeviceStaysConnected();
    void wholeUpdateThroughTheWindow();
    void secondBoardAfterAnUpdateIsAskedAbout();
    void updateCommandNotWrittenAdmitsNoBoard();
    void unplugDuringTheWriteAndTheNextArrivalDownloadsAgain();
    void attachedSimulatorIsNotOfferedTheUpdate();
    // Last: the device stays in its bootloader afterwards.
    void closingTheWindowStopsTheDownload();

private:
    QString simulatorLogPath() const { return logDir.filePath("frames.log"); }
    QStringList simulatorLog() const
    {
        QFile log(simulatorLogPath());
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split('\n') : QStringList();
    }

    QTemporaryDir logDir;
    platform::SimBackend *sim = nullptr;
};

void TestSimulatedUpdate::updateQuestionClosesWhenTheDeviceGoes()
{
    MessageLog log;
    Session session;
    // The question runs its own event loop: unplug from inside it, and close it only if it is
    // still open long after (the failure).
    bool unplugged = false;
    bool closedByTest = false;
    QDeadlineTimer giveUp;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *open = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!open || !open->isVisible())
            return;
        if (!unplugged && open->text().startsWith(kObsoleteQuestionStart)) {
            unplugged = true;
            giveUp.setRemainingTime(kWaitMs);
            sim->unplug();
        } else if (unplugged && giveUp.hasExpired()) {
            closedByTest = true;
            open->button(QMessageBox::Yes)->click();
        }
    });
    poll.start(20);

    // Unplugged while the question waits: it closes by itself, and nothing is sent.
    QVERIFY(session.waitForState(2));
    QTRY_VERIFY_WITH_TIMEOUT(unplugged, kWaitMs);
    QVERIFY(session.waitForState(-1));
    QTRY_VERIFY_WITH_TIMEOUT(openQuestion().isNull(), 2 * kWaitMs);
    QVERIFY(!closedByTest);
    QCOMPARE(log.lines().filter("Tilvaron disconnected, firmware update question closed").size(), 1);
    QCOMPARE(session.updateCommands.load(), 0);
    QVERIFY(!sim->isBootloaderPresent());

    QVERIFY(sim->plugIn());
    QVERIFY(session.waitForState(2, session.connections.size()));
}

void TestSimulatedUpdate::unaskedBoardGetsTheQuestionAndNoIsNothingWritten()
{
    BoxAnswerer answers(QMessageBox::No, QMessageBox::No);
    Session session;
    QVERIFY(session.waitForState(2));
    const QByteArray before = sim->bootloader().flash();

    // A board in bootloader mode that nothing asked for.
    sim->plugInBootloader();
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(kBootloaderQuestion), 1, kWaitMs);
    const auto box = std::find_if(answers.boxes.begin(), answers.boxes.end(),
                                  [](const BoxAnswerer::Box &b) { return b.text == kBootloaderQuestion; });
    QCOMPARE(box->title, QString("Firmware Update"));
    QVERIFY(questionClosedAndNoDownloadBegan());
    QCOMPARE(sim->bootloader().blocksReceived(), 0);
    QCOMPARE(sim->bootloader().flash(), before);
    QVERIFY(session.progress.isEmpty());
    sim->unplugBootloader();
}

void TestSimulatedUpdate::unaskedBoardWrittenWhileTheDeviceStaysConnected()
{
    const QByteArray image = embeddedImage();
    BoxAnswerer answers(QMessageBox::No, QMessageBox::Yes);
    Session session;
    QVERIFY(session.waitForState(2));
    const QStringList connected = session.statusTexts().filter("Tilvaron connected to ");
    QCOMPARE(connected.size(), 1);

    sim->plugInBootloader();
    QTRY_VERIFY_WITH_TIMEOUT(containsPhase(session.progress, "Writing FW", qulonglong(image.size()), qulonglong(image.size())),
                             kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!sim->isBootloaderPresent(), kWaitMs);
    QCOMPARE(sim->bootloader().flash().left(image.size()), image);

    // The download is over: the status bar tells the connection as it is, the progress area goes.
    QTRY_VERIFY_WITH_TIMEOUT(session.statusTexts().contains(connected.first()), kWaitMs);
    QVERIFY2(session.statusTexts().filter("DFU mode").isEmpty(), qPrintable(session.statusTexts().join(" | ")));
    QVERIFY(!session.window->statusBar()->findChild<QProgressBar *>()->isVisible());
    QCOMPARE(session.connections.last().first, 2);
}

void TestSimulatedUpdate::wholeUpdateThroughTheWindow()
{
    const QByteArray image = embeddedImage();
    QCOMPARE(image.size(), 43528);
    BoxAnswerer answers(QMessageBox::Yes, QMessageBox::Yes);
    Session session;
    QSignalSpy offers(&session.comm, &DeviceComm::obsoleteFw);

    // The device reports its older firmware and is offered the update; Yes sends it into the
    // bootloader, which is written at once and leaves; the device comes back with the new version.
    QVERIFY(session.waitForState(2));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(kObsoleteQuestionStart), 1, kWaitMs);
    QVERIFY(session.waitForState(-1));
    QTRY_VERIFY_WITH_TIMEOUT(!session.progress.isEmpty(), kWaitMs);
    const qsizetype back = session.connections.size();
    QVERIFY(session.waitForState(2, back));
    QTRY_VERIFY_WITH_TIMEOUT(sim->isPluggedIn(), kWaitMs);

    QCOMPARE(answers.count(kBootloaderQuestion), 0);
    const QByteArray flash = sim->bootloader().flash();
    QCOMPARE(flash.left(image.size()), image);
    QVERIFY(containsPhase(session.progress, "Erasing memory", 0, 1));
    QVERIFY(containsPhase(session.progress, "Writing FW", 0, 1));
    QVERIFY(containsPhase(session.progress, "Writing FW", qulonglong(image.size()), qulonglong(image.size())));
    for (const auto &r : session.progress)
        QVERIFY2(!r.desc.startsWith("failed"), qPrintable(r.desc));

    // The new version, and no offer for it: the offer would have come with the version that
    // reported state 2.
    const QString firmware = session.connections.last().second;
    QVERIFY2(firmware.startsWith("Tilvaron FW Version "), qPrintable(firmware));
    QCOMPARE(offers.size(), 1);
    QCOMPARE(answers.count(kObsoleteQuestionStart), 1);

    // The simulator started again after the update goes on with the log of the one before.
    const QStringList log = simulatorLog();
    const qsizetype request = log.lastIndexOf(QRegularExpression(".*firmware-update request"));
    QVERIFY2(request >= 0, qPrintable(log.join(" / ")));
    QVERIFY(!log.mid(0, request).filter("version request").isEmpty());
    QVERIFY(!log.mid(request).filter("version request").isEmpty());
}

void TestSimulatedUpdate::secondBoardAfterAnUpdateIsAskedAbout()
{
    const QByteArray image = embeddedImage();
    BoxAnswerer answers(QMessageBox::No, QMessageBox::No);
    Session session;
    QVERIFY(session.waitForState(2));

    // The update command sends the device into its bootloader, which is written at once.
    sim->bootloader().setFlash(QByteArray(image.size(), char(0x11)));
    session.comm.sendSimpleCommand(87);
    QVERIFY(session.waitForState(-1));
    QVERIFY(session.waitForState(2, session.connections.size()));
    QCOMPARE(sim->bootloader().flash().left(image.size()), image);
    QCOMPARE(answers.count(kBootloaderQuestion), 0);

    // Another board in its bootloader, well within the minute after the command: asked about.
    sim->bootloader().setFlash(QByteArray(image.size(), char(0x11)));
    sim->plugInBootloader();
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(kBootloaderQuestion), 1, kWaitMs);
    QVERIFY(questionClosedAndNoDownloadBegan());
    QCOMPARE(sim->bootloader().blocksReceived(), 0);
    sim->unplugBootloader();
}

void TestSimulatedUpdate::updateCommandNotWrittenAdmitsNoBoard()
{
    BoxAnswerer answers(QMessageBox::No, QMessageBox::No);
    Session session;
    QVERIFY(session.waitForState(2));
    sim->unplug();
    QVERIFY(session.waitForState(-1));

    // The port is closed: the command goes nowhere, so the board that comes next is not ours.
    session.comm.sendSimpleCommand(87);
    sim->plugInBootloader();
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(kBootloaderQuestion), 1, kWaitMs);
    QVERIFY(questionClosedAndNoDownloadBegan());
    QCOMPARE(sim->bootloader().blocksReceived(), 0);
    sim->unplugBootloader();
    QVERIFY(sim->plugIn());
    QVERIFY(session.waitForState(2, session.connections.size()));
}

void TestSimulatedUpdate::unplugDuringTheWriteAndTheNextArrivalDownloadsAgain()
{
    const QByteArray image = embeddedImage();
    // The board comes back after the download that failed: asked about, and written on yes.
    BoxAnswerer answers(QMessageBox::No, QMessageBox::Yes);
    Session session;
    QVERIFY(session.waitForState(2));
    sim->bootloader().setFlash(QByteArray(image.size(), char(0x11))); // something older again

    // Pulled out after the fifth block of the write pass.
    sim->bootloader().setUnplugAfterBlocks(5);
    session.comm.sendSimpleCommand(87);
    // The number and the engine's reason.
    const QString status = QStringLiteral("Firmware update failed (error 74): Error during download get_status");
    QTRY_VERIFY_WITH_TIMEOUT(!session.progress.isEmpty() && session.progress.last().desc.startsWith("failed: "), kWaitMs);
    QCOMPARE(session.progress.last().desc, "failed: " + status);
    QTRY_VERIFY_WITH_TIMEOUT(!sim->isBootloaderPresent(), kWaitMs);
    QVERIFY2(session.statusTexts().contains(status), qPrintable(session.statusTexts().join(" | ")));
    QCOMPARE(sim->bootloader().blocksReceived(), 5);

    // Plugged in again: asked about (the update command's bootloader has been admitted) and
    // written to the end.
    sim->bootloader().setUnplugAfterBlocks(0);
    session.progress.clear();
    const qsizetype back = session.connections.size();
    sim->plugInBootloader();
    QVERIFY(session.waitForState(2, back));
    QCOMPARE(sim->bootloader().flash().left(image.size()), image);
    for (const auto &r : session.progress)
        QVERIFY2(!r.desc.startsWith("failed"), qPrintable(r.desc));
    QCOMPARE(answers.count(kBootloaderQuestion), 1);
}

// A simulator that someone else started would go into a bootloader of its own and never come
// back: its older firmware is not offered the update.
void TestSimulatedUpdate::attachedSimulatorIsNotOfferedTheUpdate()
{
    tilvaronsim::PtyServer served(2);
    QVERIFY2(served.start(), qPrintable(served.errorString()));
    sim->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!sim->isPluggedIn(), kWaitMs);
    qputenv(platform::SimBackend::kPtyVariable, served.slavePath().toLocal8Bit());
    const auto startedAgain = qScopeGuard([this] {
        sim->unplug();
        qunsetenv(platform::SimBackend::kPtyVariable);
        sim->plugIn();
    });
    QVERIFY(sim->plugIn());

    BoxAnswerer answers(QMessageBox::Yes, QMessageBox::Yes);
    MessageLog log;
    Session session;
    QSignalSpy offers(&session.comm, &DeviceComm::obsoleteFw);
    // The program's lines go to the log, not to QtTest: a failure shows how far the link came.
    QVERIFY2(session.waitForState(2), qPrintable(log.lines().join(u'\n')));
    QCOMPARE(offers.size(), 0);
    QCOMPARE(answers.count(kObsoleteQuestionStart), 0);
    const QStringList why = log.lines().filter("No update offered: the simulator attached through CORVASEL_SIM_PTY");
    QCOMPARE(why.size(), 1);
    QVERIFY(!served.withSimulator([](tilvaronsim::TilvaronSimulator &s) { return s.enteredBootloader(); }));
}

void TestSimulatedUpdate::closingTheWindowStopsTheDownload()
{
    BoxAnswerer answers(QMessageBox::No, QMessageBox::No);
    auto session = std::make_unique<Session>();
    QVERIFY(session->waitForState(2));
    // Every page erase asks for 5 s: the download is surely running when the window closes.
    tilvaronsim::DfuseBootloader::Timing slow;
    slow.erasePage = 5000;
    sim->bootloader().setTiming(slow);
    session->comm.sendSimpleCommand(87);
    QTRY_VERIFY_WITH_TIMEOUT(!session->progress.isEmpty(), kWaitMs);
    QVERIFY(FirmwareDownloadGate::isRunning());

    // The stop ends the page erase under way at its poll: no later page is erased, and the
    // download reports its end as a failure.
    const qsizetype before = session->progress.size();
    session->window->close();
    QTRY_VERIFY_WITH_TIMEOUT(!FirmwareDownloadGate::isRunning(), kWaitMs);
    // The status names the code and the engine's own message after it.
    const QString failure = QStringLiteral("failed: Firmware update failed (error 74): ");
    QTRY_VERIFY_WITH_TIMEOUT(!session->progress.isEmpty() && session->progress.last().desc.startsWith(failure), kWaitMs);
    for (qsizetype i = before; i < session->progress.size() - 1; ++i)
        QVERIFY2(session->progress.at(i).desc != "Erasing memory", qPrintable(QString::number(session->progress.at(i).curr)));
    session.reset();
    sim->bootloader().setTiming({});
    sim->unplugBootloader();
}

QTEST_MAIN(TestSimulatedUpdate)
#include "tst_simulatedupdate.moc"
