// How the window shows each device event.
#include "windowfixture.h"

#include "tasks/kyr/dcctaskkyrconfigtrainformation.h"
#include "tasks/kyr/dcctaskkyrreadbyte.h"
#include "taskexceptions.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

using namespace uitest;

namespace {

// Events of the formation-write task drive the buttons, the progress area and the exception box.
// Events of the read-byte task are the ones otherTasksChangeNothing expects to leave the window
// unchanged.
const std::type_index kConfigTask = typeid(DccTaskKyrConfigTrainFormation);
const std::type_index kOtherTask = typeid(DccTaskKyrReadByte);

// Returns the first direct child timer with the given interval, or nullptr if there is none.
// connectionStates checks with QVERIFY that both are found, and the other tests dereference the
// result directly.
QTimer *timerOf(WindowUnderTest &w, int intervalMs)
{
    // Only the window's direct children are searched, so a timer owned by a child widget is never
    // matched, even if its interval is the same.
    for (QTimer *timer : w->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        if (timer->interval() == intervalMs)
            return timer;
    return nullptr;
}

// The status bar's widgets: the status text and the progress area with its label and bar.
struct StatusBar {
    QLabel *status = nullptr;
    QWidget *progress = nullptr;
    QLabel *progressLabel = nullptr;
    QProgressBar *bar = nullptr;
};

// Assumes the status bar holds a QProgressBar. The progress area is taken to be that bar's parent,
// and the progress label is searched for only inside that area.
StatusBar statusBarOf(WindowUnderTest &w)
{
    StatusBar s;
    QStatusBar *bar = w->statusBar();
    s.bar = bar->findChild<QProgressBar *>();
    s.progress = s.bar->parentWidget();
    s.progressLabel = s.progress->findChild<QLabel *>();
    // findChildren is recursive, so it also returns the progress label. Keeping only labels whose
    // parent is the status bar itself leaves the status text; if there are several, the last one
    // wins.
    for (QLabel *label : bar->findChildren<QLabel *>())
        if (label->parentWidget() == bar)
            s.status = label;
    return s;
}

// Calls the slot by its name through the meta-object system, so renaming onInfoClicked makes the
// call fail at run time rather than at compile time. runClosingMessageBox closes the box it opens
// and hands back its text.
QString aboutText(WindowUnderTest &w)
{
    return runClosingMessageBox([&] { QMetaObject::invokeMethod(w.window.get(), "onInfoClicked"); }).text;
}

} // namespace

// QtTest runs each private slot as a test. init runs before every one of them, so each test builds
// its own WindowUnderTest on cleared settings.
class TestMessageHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void connectionStates();
    void portFailedToOpen();
    void newCoach_data();
    void newCoach();
    void coachAnnouncedAgain();
    void coachesWithTheLocoOnTheRight();
    void missingCoachDisablesWrite();
    void unknownConsistIdsChangeNothing_data();
    void unknownConsistIdsChangeNothing();
    void writeProgress();
    void cvCells_data();
    void cvCells();
    void cvEventsWithoutCells_data();
    void cvEventsWithoutCells();
    void textIdAndFirmwareOfACoach();
    void otherTasksChangeNothing();
    void configurationWriteEndsOrFails();
    void firmwareUpdateProgress();
    void firmwareUpdateFailed();
    void errorMessage();
};

void TestMessageHandler::initTestCase()
{
    prepareApplication();
}

void TestMessageHandler::init()
{
    // Without this, stored values such as the CV table formats or the loco position would carry
    // over from one test's window into the next.
    clearSettings();
}

// Steps through connection states 1, 2 and -1. State 1 shows the text and enables Scan but starts
// no timer. State 2 starts both timers and adds the firmware text to the about box. State -1
// disables Scan and Write and stops both timers.
void TestMessageHandler::connectionStates()
{
    WindowUnderTest w;
    QTimer *dcc = timerOf(w, 500);
    QTimer *detection = timerOf(w, 200);
    QVERIFY(dcc && detection);
    QVERIFY(!dcc->isActive() && !detection->isActive());
    // Before any firmware is reported, the about text ends with an empty firmware line.
    QVERIFY(aboutText(w).endsWith("\n"));

    w.deliver(TilvaronConnection(1, "Tilvaron connected to ttyACM0.", "", ""));
    QCOMPARE(statusBarOf(w).status->text(), QString("Tilvaron connected to ttyACM0."));
    QVERIFY(w.get<QPushButton>("pushButtonScan")->isEnabled());
    QVERIFY(!dcc->isActive() && !detection->isActive());

    w.deliver(TilvaronConnection(2, "Tilvaron connected to ttyACM0.", "Tilvaron FW 1.2 (3f2a) ready", "ready"));
    QVERIFY(dcc->isActive() && detection->isActive());
    QVERIFY(aboutText(w).endsWith("\nTilvaron FW 1.2 (3f2a) ready"));

    w.deliver(TilvaronConnection(-1, "Tilvaron disconnected.", "", ""));
    QCOMPARE(statusBarOf(w).status->text(), QString("Tilvaron disconnected."));
    QVERIFY(!w.get<QPushButton>("pushButtonScan")->isEnabled());
    QVERIFY(!w.get<QPushButton>("pushButtonWriteConfig")->isEnabled());
    QVERIFY(!dcc->isActive() && !detection->isActive());
    const QString about = aboutText(w);
    QVERIFY2(about.startsWith("KYR Corvasel 1.0\n\n"), qPrintable(about));
    QVERIFY(about.contains("\n\nBuilt on "));
    QVERIFY(about.contains(" | 0fa2d88\n"));
    // After a disconnect, the about text still ends with the last firmware line that was reported.
    QVERIFY(about.endsWith("\nTilvaron FW 1.2 (3f2a) ready"));
}

// Connects fully first, so the test shows that state 0 actively disables Scan and stops the timers
// started by state 2, rather than merely not starting them.
void TestMessageHandler::portFailedToOpen()
{
    WindowUnderTest w;
    w.connectDevice(2);
    w.deliver(TilvaronConnection(0, "Tilvaron connected to ttyACM3, but failed to open port.", "", ""));
    QCOMPARE(statusBarOf(w).status->text(), QString("Tilvaron connected to ttyACM3, but failed to open port."));
    QVERIFY(!w.get<QPushButton>("pushButtonScan")->isEnabled());
    QVERIFY(!timerOf(w, 500)->isActive() && !timerOf(w, 200)->isActive());
}

void TestMessageHandler::newCoach_data()
{
    QTest::addColumn<bool>("dec");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("bin");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("all formats") << true << true << true
                                 << QStringList{"CV#", "Coach #1 DEC", "Coach #1 HEX", "Coach #1 BIN"};
    QTest::newRow("hexadecimal only") << false << true << false << QStringList{"CV#", "Coach #1 HEX"};
    QTest::newRow("none") << false << false << false << QStringList{"CV#"};
}

// The table always has four columns (CV# plus one per format). The three settings only change
// which of them are visible. cars() keeps an entry at index 0, so one found coach gives a size of
// 2.
void TestMessageHandler::newCoach()
{
    QFETCH(bool, dec);
    QFETCH(bool, hex);
    QFETCH(bool, bin);
    QFETCH(QStringList, shown);

    store("CV table DEC", dec);
    store("CV table HEX", hex);
    store("CV table BIN", bin);
    WindowUnderTest w;
    w.deliver(w.foundCoach(1, -2));
    QCOMPARE(w.cars().size(), 2);
    QCOMPARE(w.cars()[1]->id, 1);
    QCOMPARE(w.cars()[1]->endMark, -2);
    QCOMPARE(w.table()->columnCount(), 4);
    QCOMPARE(w.table()->headerItem()->text(3), QString("Coach #1 BIN"));
    QCOMPARE(w.visibleHeaders(), shown);

    // The new car talks to the window.
    w.holdWorker();
    // One read request for the coach queues 64 items, one per table row. holdWorker keeps the
    // queue from draining so that it can be counted.
    emit w.cars()[1]->readCvRequested(1);
    QCOMPARE(w.queued().size(), 64);
}

// Announcing a coach that already exists reuses its car: no second car and no extra columns, only
// present is set again.
void TestMessageHandler::coachAnnouncedAgain()
{
    WindowUnderTest w;
    w.addCoaches(1);
    w.deliver(KyrConsistIdPresent(1, std::nullopt, false));
    QVERIFY(!w.cars()[1]->present);
    w.deliver(w.foundCoach(1, 1));
    QCOMPARE(w.cars().size(), 2);
    QCOMPARE(w.table()->columnCount(), 4);
    QVERIFY(w.cars()[1]->present);
}

// Setting "Loco position" to 1 reverses the coach order, so the columns of coach 3 come first and
// those of coach 1 last.
void TestMessageHandler::coachesWithTheLocoOnTheRight()
{
    store("Loco position", 1);
    WindowUnderTest w;
    w.addCoaches(3);
    QCOMPARE(w.visibleHeaders(), (QStringList{"CV#", "Coach #3 DEC", "Coach #3 HEX", "Coach #3 BIN", "Coach #2 DEC",
                                              "Coach #2 HEX", "Coach #2 BIN", "Coach #1 DEC", "Coach #1 HEX",
                                              "Coach #1 BIN"}));
}

// An absence report with no value marks the coach as not present and disables Write. A report
// carrying a value brings the button back.
void TestMessageHandler::missingCoachDisablesWrite()
{
    WindowUnderTest w;
    w.connectDevice();
    w.addCoaches(2);
    QVERIFY(w.get<QPushButton>("pushButtonWriteConfig")->isEnabled());
    w.deliver(KyrConsistIdPresent(2, std::nullopt, false));
    QVERIFY(!w.cars()[2]->present);
    QVERIFY(!w.get<QPushButton>("pushButtonWriteConfig")->isEnabled());
    w.deliver(KyrConsistIdPresent(2, 1, false));
    QVERIFY(w.get<QPushButton>("pushButtonWriteConfig")->isEnabled());
}

void TestMessageHandler::unknownConsistIdsChangeNothing_data()
{
    QTest::addColumn<int>("consistId");
    QTest::newRow("past the last car") << 9;
    QTest::newRow("above five bits") << 32;
    QTest::newRow("huge") << 1000000000;
    QTest::newRow("negative") << -4;
}

// Each event is addressed to a consist ID that has no car. The window must keep its single coach,
// its four columns and the Write button as they were.
void TestMessageHandler::unknownConsistIdsChangeNothing()
{
    QFETCH(int, consistId);
    WindowUnderTest w;
    w.connectDevice();
    w.addCoaches(1);
    w.deliver(KyrConsistIdPresent(consistId, std::nullopt, false));
    w.deliver(DccTxtId(QByteArray("x"), consistId));
    w.deliver(DccDecoderManufacturingInfo({}, {}, {}, {}, 23, {}, consistId));
    w.deliver(DccMsgIdProgress(consistId, 15, 15));
    // Only IDs above 9 are announced as found coaches, which in the data are 32 and 1000000000.
    // The rows for 9 and -4 skip this step.
    if (consistId > 9)
        w.deliver(w.foundCoach(consistId, 1));
    QCOMPARE(w.cars().size(), 2);
    QVERIFY(w.cars()[1]->present && !w.cars()[1]->configured);
    QCOMPARE(w.table()->columnCount(), 4);
    QVERIFY(w.get<QPushButton>("pushButtonWriteConfig")->isEnabled());
}

// The label counts the coach being written against all coaches, 2/3 here. A coach becomes
// configured only when the value reaches the maximum (15 of 15), and only that coach changes.
void TestMessageHandler::writeProgress()
{
    WindowUnderTest w;
    w.addCoaches(3);
    w.deliver(DccMsgIdProgress(2, 7, 15));
    const StatusBar s = statusBarOf(w);
    QCOMPARE(s.progressLabel->text(), QString("Writing configuration 2/3"));
    QCOMPARE(s.bar->maximum(), 15);
    QCOMPARE(s.bar->value(), 7);
    QVERIFY(!w.cars()[2]->configured);
    w.deliver(DccMsgIdProgress(2, 15, 15));
    QCOMPARE(s.bar->value(), 15);
    QVERIFY(w.cars()[2]->configured);
    QVERIFY(!w.cars()[1]->configured && !w.cars()[3]->configured);
}

void TestMessageHandler::cvCells_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QStringList>("texts");
    // The binary text splits the byte into two nibbles with a dot, for example 10 gives
    // 0b0000.1010.
    QTest::newRow("10") << 10 << QStringList{"10", "0x0a", "0b0000.1010"};
    QTest::newRow("255") << 255 << QStringList{"255", "0xff", "0b1111.1111"};
    QTest::newRow("0") << 0 << QStringList{"0", "0x00", "0b0000.0000"};
    QTest::newRow("128") << 128 << QStringList{"128", "0x80", "0b1000.0000"};
}

// Columns 1 to 3 belong to coach 1 and columns 4 to 6 to coach 2, which gives 7 columns in all.
// The CV number picks the row, so CV 0 goes to row 0 and CV 63 to row 63.
void TestMessageHandler::cvCells()
{
    QFETCH(int, value);
    QFETCH(QStringList, texts);
    WindowUnderTest w;
    w.addCoaches(2);
    w.deliver(TilvaronCv(0, value, 1));
    w.deliver(TilvaronCv(63, value, 2));
    for (const auto &[row, first] : {std::pair{0, 1}, std::pair{63, 4}}) {
        QTreeWidgetItem *item = w.table()->topLevelItem(row);
        QCOMPARE((QStringList{item->text(first), item->text(first + 1), item->text(first + 2)}), texts);
        QCOMPARE(item->foreground(first + 2).color(), QColor(Qt::black));
    }
    // Row 1 got no value and stays empty.
    QCOMPARE(w.table()->topLevelItem(1)->text(1), QString());
    QCOMPARE(w.table()->columnCount(), 7);
}

void TestMessageHandler::cvEventsWithoutCells_data()
{
    QTest::addColumn<int>("cv");
    QTest::addColumn<int>("consistId");
    QTest::newRow("row past CV64") << 64 << 1;
    QTest::newRow("negative row") << -1 << 1;
    QTest::newRow("service mode") << 3 << 0;
    QTest::newRow("huge consist ID") << 3 << 2000000000;
    QTest::newRow("negative consist ID") << 3 << -5;
    QTest::newRow("coach not drawn") << 3 << 2; // a read from before the scan that cleared it
}

void TestMessageHandler::cvEventsWithoutCells()
{
    QFETCH(int, cv);
    QFETCH(int, consistId);
    WindowUnderTest w;
    w.addCoaches(1);
    w.deliver(TilvaronCv(cv, 7, consistId));
    // An item's column count grows only when text is set past its first column. A count of 1 on
    // every row therefore shows that no event wrote a cell.
    for (int row = 0; row < 64; ++row)
        QCOMPARE(w.table()->topLevelItem(row)->columnCount(), 1);
}

// A missing text ID shows "Error!" on the label but keeps the stored txtId. A missing firmware
// version resets fwVersion to 0.
void TestMessageHandler::textIdAndFirmwareOfACoach()
{
    WindowUnderTest w;
    w.addCoaches(2);
    w.deliver(DccTxtId(QByteArray("Bistro"), 2));
    QCOMPARE(w.cars()[2]->txtId, QString("Bistro"));
    QCOMPARE(w.cars()[2]->label->toPlainText(), QString("Bistro"));
    w.deliver(DccTxtId(std::nullopt, 2));
    QCOMPARE(w.cars()[2]->label->toPlainText(), QString("Error!"));
    QCOMPARE(w.cars()[2]->txtId, QString("Bistro"));

    w.deliver(DccDecoderManufacturingInfo({}, {}, {}, {}, 23, {}, 1));
    QCOMPARE(w.cars()[1]->fwVersion, 23);
    w.deliver(DccDecoderManufacturingInfo({}, {}, {}, {}, std::nullopt, {}, 1));
    QCOMPARE(w.cars()[1]->fwVersion, 0);
}

// Status and exception events from a task other than the formation write neither disable Scan,
// open a box nor show the progress area.
void TestMessageHandler::otherTasksChangeNothing()
{
    WindowUnderTest w;
    w.connectDevice();
    const StatusBar s = statusBarOf(w);
    w.deliver(TilvaronTaskStatus(true, kOtherTask));
    QVERIFY(w.get<QPushButton>("pushButtonScan")->isEnabled());
    const NoResponseException failure;
    const ShownBox box = runClosingMessageBox([&] { w.deliver(TilvaronTaskException(failure, kOtherTask)); });
    QVERIFY(!box.shown);
    QVERIFY(s.progress->isHidden());

    // Protocol-layer events are not shown.
    w.deliver(DccCheckAck(true, 3, AckRecord{}));
    w.deliver(TilvaronTextMessage("Posílám 3 80", 3, true));
    w.deliver(TilvaronModuleCom(ModuleComRecord{}));
    w.deliver(TilvaronBtnPressed(0xFFFFFFFF));
    QCOMPARE(s.status->text(), QString("Tilvaron connected to ttyACM0."));
    QVERIFY(s.progress->isHidden());
    QVERIFY(w.get<QPushButton>("pushButtonScan")->isEnabled());
}

// Clicking Write queues one task for coach 1 and shows the progress area. While the task runs,
// Write is disabled. An exception shows a critical box with the exception's what() text but leaves
// the progress shown. Only the task's stop status hides it and enables both buttons again.
void TestMessageHandler::configurationWriteEndsOrFails()
{
    WindowUnderTest w;
    w.connectDevice();
    w.addCoaches(2);
    w.holdWorker();
    w.get<QPushButton>("pushButtonWriteConfig")->click();
    const StatusBar s = statusBarOf(w);
    QVERIFY(!s.progress->isHidden());
    QCOMPARE(s.progressLabel->text(), QString("Writing configuration 1/2"));
    QVERIFY(!w.get<QPushButton>("pushButtonScan")->isEnabled());
    QCOMPARE(w.queued(), QStringList{"DccTaskKyrConfigTrainFormation 1"});

    w.deliver(TilvaronTaskStatus(true, kConfigTask));
    QVERIFY(!w.get<QPushButton>("pushButtonWriteConfig")->isEnabled());
    const DataWriteException failure;
    const ShownBox box = runClosingMessageBox([&] { w.deliver(TilvaronTaskException(failure, kConfigTask)); });
    QVERIFY(box.shown);
    QCOMPARE(box.title, QString("Exception"));
    QCOMPARE(box.text, QString::fromUtf8(failure.what()));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY(!s.progress->isHidden());

    w.deliver(TilvaronTaskStatus(false, kConfigTask));
    QVERIFY(s.progress->isHidden());
    QVERIFY(w.get<QPushButton>("pushButtonScan")->isEnabled());
    QVERIFY(w.get<QPushButton>("pushButtonWriteConfig")->isEnabled());
}

// The phase text becomes the progress label, and the two numbers become the bar's value and
// maximum.
void TestMessageHandler::firmwareUpdateProgress()
{
    WindowUnderTest w;
    const QString phase = "Downloading";
    w.deliver(TilvaronUpdateFw(phase, 10240, 43528));
    const StatusBar s = statusBarOf(w);
    QVERIFY(!s.progress->isHidden());
    QCOMPARE(s.progressLabel->text(), phase);
    QCOMPARE(s.bar->maximum(), 43528);
    QCOMPARE(s.bar->value(), 10240);
    QCOMPARE(s.status->text(), QString("Tilvaron in DFU mode connected to USB, updating FW..."));

    // The device coming back hides the progress area.
    w.connectDevice();
    QVERIFY(s.progress->isHidden());
}

void TestMessageHandler::firmwareUpdateFailed()
{
    WindowUnderTest w;
    const QString phase = "Writing FW";
    w.deliver(TilvaronUpdateFw(phase, 10240, 43528));
    const QString failure = "Firmware update failed (error 74).";
    // The Failed state hides the progress area and puts the failure text into the status label.
    w.deliver(TilvaronUpdateFw(failure, 0, 0, TilvaronUpdateFw::State::Failed));
    const StatusBar s = statusBarOf(w);
    QVERIFY(s.progress->isHidden());
    QCOMPARE(s.status->text(), failure);
    // The next download shows its progress again.
    w.deliver(TilvaronUpdateFw(phase, 0, 1));
    QVERIFY(!s.progress->isHidden());
}

// An ErrorMessage opens a critical box with exactly the given title and text.
void TestMessageHandler::errorMessage()
{
    WindowUnderTest w;
    const ShownBox box = runClosingMessageBox([&] { w.deliver(ErrorMessage("Driver Installation", "PowerShell could not be started.")); });
    QVERIFY(box.shown);
    QCOMPARE(box.title, QString("Driver Installation"));
    QCOMPARE(box.text, QString("PowerShell could not be started."));
    QCOMPARE(box.icon, QMessageBox::Critical);
}

UITEST_MAIN(TestMessageHandler)

#include "tst_messagehandler.moc"
