// The main window's construction from the stored session and its reactions to the user.
#include "windowfixture.h"

#include "animatedmagnet.h"
#include "fakeplatformbackend.h"
#include "overlaywidget.h"

#include "device/ptypair.h"
#include "firmwaredownloadgate.h"

#include "tasks/kyr/trainformationconfig.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

using namespace uitest;

namespace {

// Collects the checked F0 to F12 buttons as their texts, ordered by function number rather than by
// widget order, because the outer loop walks the numbers. A button whose text matches no number is
// never listed. An empty list means no function is on.
QStringList checkedFunctionButtons(WindowUnderTest &w)
{
    QStringList on;
    // The window's tool buttons are searched again for each of the thirteen numbers, so each
    // F-text found lands in the list at its number's place.
    for (int n = 0; n <= 12; ++n) {
        const auto buttons = w->findChildren<QToolButton *>();
        for (QToolButton *b : buttons)
            if (b->text() == QString("F%1").arg(n) && b->isChecked())
                on.append(b->text());
    }
    return on;
}

// Returns the first tool button whose text is exactly "F" followed by the number. It returns
// nullptr when none matches, which firstStartDefaults relies on when it checks that an F12 button
// exists.
QToolButton *functionButton(WindowUnderTest &w, int n)
{
    for (QToolButton *b : w->findChildren<QToolButton *>())
        if (b->text() == QString("F%1").arg(n))
            return b;
    return nullptr;
}

// Finds the first AnimatedMagnet among the items of the scene shown by graphicsView. The scan test
// calls it again after clicking to show that the same item is reused rather than replaced.
AnimatedMagnet *magnetOf(WindowUnderTest &w)
{
    for (QGraphicsItem *item : w.get<QGraphicsView>("graphicsView")->scene()->items())
        if (auto *magnet = dynamic_cast<AnimatedMagnet *>(item))
            return magnet;
    return nullptr;
}

// Gives one "yes" or "no" per car, in the order of w.cars(). Car 0 is the loco, so after
// markAllConfigured the list starts with "no", as changesClearConfiguredMarks expects.
QStringList configuredMarks(WindowUnderTest &w)
{
    QStringList marks;
    for (TrainCar *car : w.cars())
        marks.append(car->configured ? "yes" : "no");
    return marks;
}

// All cars of a formation marked configured, as a finished write leaves them.
void markAllConfigured(WindowUnderTest &w, int coaches)
{
    // Ids start at 1 because id 0 is the loco, which no progress message marks. With two coaches
    // this delivers two messages, for ids 1 and 2.
    for (int id = 1; id <= coaches; ++id)
        w.deliver(DccMsgIdProgress(id, 15, 15));
}

} // namespace

using Change = std::function<void(WindowUnderTest &)>;
// The metatype declaration lets QTest::addColumn<Change> carry a lambda as row data, so one test
// body can apply a different user action per row.
Q_DECLARE_METATYPE(Change)

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase once before everything. It calls init before every test function
    // and again before every data row of a data-driven one.
    void initTestCase();
    // Runs before each test and each row, so every window is built from an empty stored session
    // unless the test stores keys first.
    void init();

    void firstStartDefaults();
    void dccFunctions_data();
    void dccFunctions();
    void locoPosition_data();
    void locoPosition();
    void restoredValues_data();
    void restoredValues();
    void unknownFormationAddressingFallsBack();
    void disabledOutputKeepsItsStoredAnalogKey();
    void locoAddressingIsStoredApart();

    void directionButtons_data();
    void directionButtons();
    void uncheckingDirectionSendsNothing();
    void functionButtonSendsBothAddresses();
    void scanStartsAnew();
    void sharedFunctionKeepsAnalogBoxesEqual();
    void disablingAnOutputHidesItsBox();
    void changesClearConfiguredMarks_data();
    void changesClearConfiguredMarks();
    void locoPositionMirrorsCoachColumns_data();
    void locoPositionMirrorsCoachColumns();
    void readCvsOfACoach();
    void highlightOfTheLocoClearsAll();
    void cvFormatsShowAndHideColumns();
    void languageChangeRetextsHeadersByLogicalColumn();
    void buttonStates_data();
    void buttonStates();
    void textIdIsWrittenInLocalEncoding();
    void obsoleteFirmwareQuestion_data();
    void obsoleteFirmwareQuestion();
    void firmwareQuestionWaitsForTheDecoderToReturn();
    void oneFirmwareQuestionAtATime();
    void oneBootloaderQuestionAtATime();
    void tickQueuesNothingThatStillWaits();
    void failedWriteRunOutOfTurnShowsItsException();
    void timerTicksFollowTheFormation();
    void scanStartsTheMagnetWriteStopsIt();
    void firstReadOfTheHighestCoachIsNotHighlighted();
    void highlightFollowsTheRowsOwnColumns();
    void checkedKeysArePlain_data();
    void checkedKeysArePlain();
    void logoSitsInTheTopRightCorner_data();
    void logoSitsInTheTopRightCorner();
};

void TestMainWindow::initTestCase()
{
    // Sets up the application the windows need before any window is built.
    prepareApplication();
    // The update is offered to simulated devices only while the embedded image is a placeholder.
    FakePlatformBackend::install();
}

void TestMainWindow::init()
{
    // Without this, keys written by one test, for example on close, would be restored by the next.
    clearSettings();
}

void TestMainWindow::firstStartDefaults()
{
    // Built with nothing stored, so every value checked below is the window's own default.
    WindowUnderTest w;
    QVERIFY(!w.get<QToolButton>("toolButtonTestDirectionLeft")->isChecked());
    QVERIFY(!w.get<QToolButton>("toolButtonTestDirectionRight")->isChecked());
    QCOMPARE(checkedFunctionButtons(w), QStringList());
    QVERIFY(functionButton(w, 12));
    QVERIFY(w.get<QRadioButton>("radioButtonLocoLeft")->isChecked());
    QVERIFY(!w.get<QCheckBox>("checkBoxReverse")->isChecked());

    QVERIFY(w.get<QRadioButton>("radioButtonAddrPrimaryShort")->isChecked());
    // Each entry holds a spin box name, its default value and whether it is enabled. Only the spin
    // box of the checked addressing way, primary short for the formation and for the loco, is
    // enabled.
    const QList<std::tuple<const char *, int, bool>> spins = {
        {"spinBoxAddrPrimaryShort", 1, true}, {"spinBoxAddrPrimaryLong", 128, false},
        {"spinBoxAddrConsistShort", 1, false}, {"spinBoxAddrConsistLong", 100, false},
        {"spinBoxAddrPrimaryShortLoco", 1, true}, {"spinBoxAddrPrimaryLongLoco", 128, false}};
    for (const auto &[name, value, enabled] : spins) {
        QCOMPARE(w.get<QSpinBox>(name)->value(), value);
        QCOMPARE(w.get<QSpinBox>(name)->isEnabled(), enabled);
    }
    QVERIFY(w.get<QRadioButton>("radioButtonAddrPrimaryShortLoco")->isChecked());

    // Red tail lamp and interior light are the only outputs wired by default. So only their analog
    // boxes are shown and checked, while the disabled outputs keep hidden, unchecked boxes.
    QCOMPARE(w.get<QComboBox>("comboBoxRedTailLamp")->currentText(), QString("F1"));
    QCOMPARE(w.get<QComboBox>("comboBoxInteriorLight")->currentText(), QString("F5"));
    for (const char *name : {"comboBoxFrontLight", "comboBoxHeadlight", "comboBoxCabinLight"})
        QCOMPARE(w.get<QComboBox>(name)->currentText(), QString("Disabled"));
    for (const char *name : {"checkBoxAnalogFrontLight", "checkBoxAnalogHeadlight", "checkBoxAnalogCabinLight"}) {
        QVERIFY(!w.get<QCheckBox>(name)->isChecked());
        QVERIFY(w.get<QCheckBox>(name)->isHidden());
    }
    for (const char *name : {"checkBoxAnalogRedTailLamp", "checkBoxAnalogInteriorLight"}) {
        QVERIFY(w.get<QCheckBox>(name)->isChecked());
        QVERIFY(!w.get<QCheckBox>(name)->isHidden());
    }
    // 14 entries: Disabled plus F0 to F12.
    QCOMPARE(w.get<QComboBox>("comboBoxRedTailLampLoco")->count(), 14);
    QVERIFY(w.get<QComboBox>("comboBoxRedTailLampLoco")->isHidden());
    // Index 1 is the default magnet action. restoredValues falls back to this entry's text for an
    // out-of-range stored action.
    QCOMPARE(w.get<QComboBox>("comboBoxMagnetAction")->currentIndex(), 1);
    for (const char *name : {"checkBoxDec", "checkBoxHex", "checkBoxBin"})
        QVERIFY(w.get<QCheckBox>(name)->isChecked());
    // Scan and write stay disabled until a device is connected, as buttonStates checks per state.
    QVERIFY(!w.get<QPushButton>("pushButtonScan")->isEnabled());
    QVERIFY(!w.get<QPushButton>("pushButtonWriteConfig")->isEnabled());

    // Exactly one label may carry the not-detected text, so a second status label showing it would
    // fail.
    QList<QLabel *> status;
    for (QLabel *label : w->findChildren<QLabel *>())
        if (label->text() == "Tilvaron not detected.")
            status.append(label);
    QCOMPARE(status.size(), 1);

    // With only the loco present, the table holds the CV# column alone. Each coach later adds
    // three columns, DEC, HEX and BIN.
    QCOMPARE(w.table()->columnCount(), 1);
    QCOMPARE(w.table()->headerItem()->text(0), QString("CV#"));
    // 64 rows, CV1 to CV64. Their CV# cells are read-only.
    QCOMPARE(w.table()->topLevelItemCount(), 64);
    QCOMPARE(w.table()->topLevelItem(0)->text(0), QString("CV1"));
    QCOMPARE(w.table()->topLevelItem(63)->text(0), QString("CV64"));
    QVERIFY(!(w.table()->topLevelItem(0)->flags() & Qt::ItemIsEditable));

    // The loco is car 0 at the origin when the loco position is left. locoPosition shows it at
    // (-200, 0) when on the right.
    QCOMPARE(w.cars().size(), 1);
    QCOMPARE(w.cars()[0]->id, 0);
    QCOMPARE(w.cars()[0]->pos(), QPointF(0, 0));
    // Restoring wrote nothing.
    QCOMPARE(QSettings().allKeys(), QStringList());
}

void TestMainWindow::dccFunctions_data()
{
    // value is what is stored before the window opens, checked lists the F-buttons expected on,
    // and writtenAtClose is the string expected after close.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<QString>("writtenAtClose");

    // The string is read right to left: its last character is F0. "0000000000101" turns on F0 and
    // F2.
    QTest::newRow("F0 and F2") << QVariant("0000000000101") << QStringList{"F0", "F2"} << "0000000000101";
    QTest::newRow("single character") << QVariant("1") << QStringList{"F0"} << "0000000000001";
    // A short string is still read from its end, so "10" sets F1 and not F12.
    QTest::newRow("short string, low bits") << QVariant("10") << QStringList{"F1"} << "0000000000010";
    QTest::newRow("empty") << QVariant("") << QStringList{} << "0000000000000";
    QTest::newRow("missing") << QVariant() << QStringList{} << "0000000000000";
    // Only the first thirteen characters count. "1000000000000111" is cut to "1000000000000",
    // which sets F12 alone, and that is what close writes back.
    QTest::newRow("first thirteen count") << QVariant("1000000000000111") << QStringList{"F12"} << "1000000000000";
    // A single non-binary character makes the whole value count as no functions, not only that
    // position.
    QTest::newRow("not binary") << QVariant("00000000001x1") << QStringList{} << "0000000000000";
}

void TestMainWindow::dccFunctions()
{
    QFETCH(QVariant, value);
    QFETCH(QStringList, checked);
    QFETCH(QString, writtenAtClose);

    // An invalid QVariant stands for a missing key, so nothing is stored for the "missing" row.
    if (value.isValid())
        store("DCC functions", value);
    WindowUnderTest w;
    QCOMPARE(checkedFunctionButtons(w), checked);
    // Opening the window leaves the stored value as it was. Only closing writes the 13-character
    // string.
    QCOMPARE(stored("DCC functions"), value);
    w->close();
    QCOMPARE(stored("DCC functions").toString(), writtenAtClose);
}

void TestMainWindow::locoPosition_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("right");
    QTest::addColumn<QVariant>("afterwards");

    // afterwards is what the key holds once the window is open. Numbers other than 0 read as right
    // and are stored back as 1, while text reads as left and is left untouched.
    QTest::newRow("left") << QVariant(0) << false << QVariant(0);
    QTest::newRow("right") << QVariant(1) << true << QVariant(1);
    QTest::newRow("5 reads as right") << QVariant(5) << true << QVariant(1);
    QTest::newRow("-1 reads as right") << QVariant(-1) << true << QVariant(1);
    QTest::newRow("text reads as left") << QVariant("left") << false << QVariant("left");
}

void TestMainWindow::locoPosition()
{
    QFETCH(QVariant, value);
    QFETCH(bool, right);
    QFETCH(QVariant, afterwards);

    store("Loco position", value);
    WindowUnderTest w;
    QCOMPARE(w.get<QRadioButton>("radioButtonLocoRight")->isChecked(), right);
    QCOMPARE(w.get<QRadioButton>("radioButtonLocoLeft")->isChecked(), !right);
    // The position is shown by moving the loco: on the right it sits at (-200, 0), on the left at
    // the origin.
    QCOMPARE(w.cars()[0]->pos(), right ? QPointF(-200, 0) : QPointF(0, 0));
    // Compared as text, so QVariant(1) and a stored "1" count as equal.
    QCOMPARE(stored("Loco position").toString(), afterwards.toString());
}

void TestMainWindow::restoredValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("widget");
    // The name of the widget decides how shown is compared in restoredValues.
    QTest::addColumn<QVariant>("shown"); // spin value, combo text or checked state

    QTest::newRow("primary long") << "Primary long address" << QVariant(300) << "spinBoxAddrPrimaryLong" << QVariant(300);
    // 5 is below the spin box's range; the box shows 100, its default.
    QTest::newRow("consist long below range") << "Consist long address" << QVariant(5) << "spinBoxAddrConsistLong" << QVariant(100);
    QTest::newRow("loco long") << "Loco primary long address" << QVariant(4000) << "spinBoxAddrPrimaryLongLoco" << QVariant(4000);
    // Combo texts come from function numbers. A stored -1 shows Disabled, and 0 to 12 show F0 to
    // F12.
    QTest::newRow("interior on F12") << "Interior light function" << QVariant(12) << "comboBoxInteriorLight" << QVariant("F12");
    QTest::newRow("red tail disabled") << "Red tail lamp function" << QVariant(-1) << "comboBoxRedTailLamp" << QVariant("Disabled");
    QTest::newRow("cabin on F0") << "Cabin light function" << QVariant(0) << "comboBoxCabinLight" << QVariant("F0");
    // A function number past F12 shows Disabled, but a negative one other than -1 keeps the
    // output's default (F5 for the interior light).
    QTest::newRow("function out of range") << "Headlight function" << QVariant(40) << "comboBoxHeadlight" << QVariant("Disabled");
    QTest::newRow("function below range") << "Interior light function" << QVariant(-7) << "comboBoxInteriorLight" << QVariant("F5");
    QTest::newRow("magnet action 3") << "Magnet action" << QVariant(3) << "comboBoxMagnetAction"
                                     << QVariant("Temporary activation of interior lighting for 12 s");
    // A magnet action past the list shows the entry at index 1, the default.
    QTest::newRow("magnet action out of range") << "Magnet action" << QVariant(9) << "comboBoxMagnetAction"
                                                << QVariant("Permanent toggle of interior lighting (on/off)");
    QTest::newRow("analog off") << "Interior light on in analog" << QVariant(false) << "checkBoxAnalogInteriorLight" << QVariant(false);
    QTest::newRow("reverse") << "Reverse direction" << QVariant(true) << "checkBoxReverse" << QVariant(true);
    QTest::newRow("hex column off") << "CV table HEX" << QVariant(false) << "checkBoxHex" << QVariant(false);
    QTest::newRow("forward drive") << "Direction forward" << QVariant(true) << "toolButtonTestDirectionRight" << QVariant(true);
    QTest::newRow("reverse drive") << "Direction reverse" << QVariant(true) << "toolButtonTestDirectionLeft" << QVariant(true);
    // Formation addressing 3 selects consist long. locoAddressingIsStoredApart shows 2 selecting
    // consist short.
    QTest::newRow("formation addressing 3") << "Formation addressing" << QVariant(3) << "radioButtonAddrConsistLong" << QVariant(true);
    // Out-of-range addressing ways fall back to the default way, short address.
    QTest::newRow("formation addressing out of range") << "Formation addressing" << QVariant(7) << "radioButtonAddrPrimaryShort" << QVariant(true);
    QTest::newRow("formation addressing below range") << "Formation addressing" << QVariant(-1) << "radioButtonAddrPrimaryShort" << QVariant(true);
    QTest::newRow("formation addressing not a number") << "Formation addressing" << QVariant("long") << "radioButtonAddrPrimaryShort" << QVariant(true);
    QTest::newRow("loco addressing 1") << "Loco addressing" << QVariant(1) << "radioButtonAddrPrimaryLongLoco" << QVariant(true);
    // Loco addressing has two ways, 0 short and 1 long, so 2 is already out of range.
    QTest::newRow("loco addressing out of range") << "Loco addressing" << QVariant(2) << "radioButtonAddrPrimaryShortLoco" << QVariant(true);
    QTest::newRow("loco addressing below range") << "Loco addressing" << QVariant(-1) << "radioButtonAddrPrimaryShortLoco" << QVariant(true);
}

void TestMainWindow::restoredValues()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, widget);
    QFETCH(QVariant, shown);

    store(key, value);
    WindowUnderTest w;
    // The widget name comes from the data row as QString, and get takes it as Latin-1 bytes.
    QWidget *target = w.get<QWidget>(widget.toLatin1());
    // Spin boxes are tried before combo boxes and buttons, which fixes how shown is compared: a
    // spin value, a combo text or a checked state.
    if (auto *spin = qobject_cast<QSpinBox *>(target))
        QCOMPARE(QVariant(spin->value()), shown);
    else if (auto *combo = qobject_cast<QComboBox *>(target))
        QCOMPARE(QVariant(combo->currentText()), shown);
    else if (auto *button = qobject_cast<QAbstractButton *>(target))
        QCOMPARE(QVariant(button->isChecked()), shown);
    else
        QFAIL("unexpected widget");
    // Restoring writes nothing back.
    QCOMPARE(stored(key), value);
}

void TestMainWindow::unknownFormationAddressingFallsBack()
{
    // 7 is no addressing way, so the formation must fall back to primary short with address 9.
    store("Formation addressing", 7);
    store("Primary short address", 9);
    store("Loco primary short address", 3);
    WindowUnderTest w;
    QVERIFY(w.get<QRadioButton>("radioButtonAddrPrimaryShort")->isChecked());
    // Only the fallback way's spin box is enabled; the other three formation boxes stay disabled.
    QVERIFY(w.get<QSpinBox>("spinBoxAddrPrimaryShort")->isEnabled());
    for (const char *name : {"spinBoxAddrPrimaryLong", "spinBoxAddrConsistShort", "spinBoxAddrConsistLong"})
        QVERIFY(!w.get<QSpinBox>(name)->isEnabled());

    // The formation's requests carry the short address, not the broadcast address of kind 0.
    w.holdWorker();
    functionButton(w, 0)->click();
    // F0 on gives function group one 90 (0x80 with the F0 bit 0x10). Then come the groups for F5
    // to F8 (b0) and F9 to F12 (a0). All three go first to the formation's 9, then to the loco's
    // 3.
    QCOMPARE(w.sentTexts(6), (QStringList{"9 90", "9 b0", "9 a0", "3 90", "3 b0", "3 a0"}));
}

void TestMainWindow::disabledOutputKeepsItsStoredAnalogKey()
{
    store("Front light on in analog", true);
    WindowUnderTest w;
    // The front light is disabled by default, so its box shows unchecked even though true is
    // stored.
    QVERIFY(!w.get<QCheckBox>("checkBoxAnalogFrontLight")->isChecked());
    // Opening the window leaves the stored true in place.
    QCOMPARE(stored("Front light on in analog"), QVariant(true));

    // Any session change saves the whole session. The disabled output's box is then written as it
    // shows, false.
    w.get<QSpinBox>("spinBoxAddrPrimaryShort")->setValue(9);
    QCOMPARE(stored("Front light on in analog"), QVariant(false));
}

void TestMainWindow::locoAddressingIsStoredApart()
{
    {
        WindowUnderTest w;
        // Clicking the loco's long way stores only "Loco addressing". The formation key stays
        // unwritten until the formation's own way changes.
        w.get<QRadioButton>("radioButtonAddrPrimaryLongLoco")->click();
        QCOMPARE(stored("Loco addressing"), QVariant(1));
        QVERIFY(!stored("Formation addressing").isValid());
        QVERIFY(w.get<QSpinBox>("spinBoxAddrPrimaryLongLoco")->isEnabled());
        QVERIFY(!w.get<QSpinBox>("spinBoxAddrPrimaryShortLoco")->isEnabled());
        // Consist short is formation way 2. Storing it leaves the loco's way at 1.
        w.get<QRadioButton>("radioButtonAddrConsistShort")->click();
        QCOMPARE(stored("Formation addressing"), QVariant(2));
        QCOMPARE(stored("Loco addressing"), QVariant(1));
    }
    // A second window reads both keys back, so both ways come back checked and consist short's
    // spin box is enabled.
    WindowUnderTest again;
    QVERIFY(again.get<QRadioButton>("radioButtonAddrPrimaryLongLoco")->isChecked());
    QVERIFY(again.get<QRadioButton>("radioButtonAddrConsistShort")->isChecked());
    QVERIFY(again.get<QSpinBox>("spinBoxAddrConsistShort")->isEnabled());
}

void TestMainWindow::directionButtons_data()
{
    QTest::addColumn<QString>("click");
    QTest::addColumn<bool>("reverse");
    // The packets read 40 for reverse and 60 for forward. checkBoxReverse swaps which button sends
    // which.
    QTest::addColumn<QString>("direction"); // instruction byte of both direction packets

    QTest::newRow("left") << "toolButtonTestDirectionLeft" << false << "40";
    QTest::newRow("left, reversed") << "toolButtonTestDirectionLeft" << true << "60";
    QTest::newRow("right") << "toolButtonTestDirectionRight" << false << "60";
    QTest::newRow("right, reversed") << "toolButtonTestDirectionRight" << true << "40";
}

void TestMainWindow::directionButtons()
{
    QFETCH(QString, click);
    QFETCH(bool, reverse);
    QFETCH(QString, direction);

    // Formation on primary short 3, loco on its long address 1234; the other button was on.
    store("Primary short address", 3);
    store("Loco addressing", 1);
    store("Loco primary long address", 1234);
    store("Reverse direction", reverse);
    const bool left = click.endsWith("Left");
    // The opposite direction is stored as on, so the test also checks that the click turns the
    // other button off.
    store(left ? "Direction forward" : "Direction reverse", true);
    WindowUnderTest w;
    auto *clicked = w.get<QToolButton>(click.toLatin1());
    auto *other = w.get<QToolButton>(left ? "toolButtonTestDirectionRight" : "toolButtonTestDirectionLeft");
    QVERIFY(other->isChecked());

    w.holdWorker();
    clicked->click();
    QVERIFY(clicked->isChecked());
    QVERIFY(!other->isChecked());
    // Eight text commands follow: one direction packet and three function groups for each of the
    // two addresses. A presence check comes last.
    const QString text = "DccTaskTextCommand 3";
    QCOMPARE(w.queued(), (QStringList{text, text, text, text, text, text, text, text, "DccTaskKyrCheckIdPresence 2"}));
    // Both direction packets go first, the formation's 3 and then the loco's long address 1234. It
    // is sent as c4 d2, 0x4d2 with the top two bits set as DCC long addresses are. The function
    // groups for each address follow with no function on, starting at 80.
    QCOMPARE(w.sentTexts(8), (QStringList{"3 " + direction, "c4 d2 " + direction, "3 80", "3 b0", "3 a0",
                                          "c4 d2 80", "c4 d2 b0", "c4 d2 a0"}));
}

void TestMainWindow::uncheckingDirectionSendsNothing()
{
    store("Direction forward", true);
    WindowUnderTest w;
    w.holdWorker();
    // The direction stored as on is checked at start, so this click turns it off.
    w.get<QToolButton>("toolButtonTestDirectionRight")->click();
    QVERIFY(!w.get<QToolButton>("toolButtonTestDirectionRight")->isChecked());
    // Turning a direction off queues nothing by itself.
    QCOMPARE(w.queued(), QStringList());

    // The next tick sends only the function groups and the presence check.
    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onDccTimerTick"));
    // Seven requests: three function groups for each of the two addresses, plus the presence
    // check. There is no direction packet, as no direction is on.
    QCOMPARE(w.queued().size(), 7);
    QCOMPARE(w.queued().last(), QString("DccTaskKyrCheckIdPresence 2"));
}

void TestMainWindow::functionButtonSendsBothAddresses()
{
    // Way 3 is consist long, so the formation's packets carry 1234 as c4 d2.
    store("Formation addressing", 3);
    store("Consist long address", 1234);
    store("Loco primary short address", 7);
    WindowUnderTest w;
    w.holdWorker();
    functionButton(w, 3)->click();
    QCOMPARE(w.queued().size(), 6);
    // F3 sets bit 0x04 of function group one, which gives 84. The formation's three groups go
    // before the loco's three at short address 7.
    QCOMPARE(w.sentTexts(6), (QStringList{"c4 d2 84", "c4 d2 b0", "c4 d2 a0", "7 84", "7 b0", "7 a0"}));
    // A function key changes nothing in storage until the window closes.
    QVERIFY(!stored("DCC functions").isValid());
    w->close();
    // F3 is the fourth character from the right in the string written at close.
    QCOMPARE(stored("DCC functions"), QVariant("0000000001000"));
}

void TestMainWindow::scanStartsAnew()
{
    WindowUnderTest w;
    w.connectDevice();
    // Two coaches give seven columns: CV# plus DEC, HEX and BIN for each.
    w.addCoaches(2);
    // Column 4 is coach 2's DEC column. The check at the end shows a later coach in that column
    // starts blank.
    w.table()->topLevelItem(5)->setText(4, "77");
    QCOMPARE(w.table()->columnCount(), 7);

    w.holdWorker();
    w.get<QPushButton>("pushButtonScan")->click();
    const QString reset = "DccTaskTextCommand 3";
    // Scanning queues three text commands that each send the same text, and nothing else.
    QCOMPARE(w.queued(), (QStringList{reset, reset, reset}));
    QCOMPARE(w.sentTexts(3), (QStringList{"00 1A 00 00 00", "00 1A 00 00 00", "00 1A 00 00 00"}));
    // The scan drops every coach except the loco and shrinks the table back to the CV# column.
    // That turns off writing.
    QCOMPARE(w.cars().size(), 1);
    QCOMPARE(w.table()->columnCount(), 1);
    QCOMPARE(w.table()->topLevelItem(5)->text(4), QString());
    QVERIFY(!w.get<QPushButton>("pushButtonWriteConfig")->isEnabled());

    // A coach found by an assign queued before the click answers late: the reset behind that
    // assign has taken its ID away, so it is not drawn and the next offer is still ID 1.
    w.deliver(KyrConsistIdPresent(1, 1, true, w.comm.scan() - 1));
    QCOMPARE(w.cars().size(), 1);
    QCOMPARE(w.table()->columnCount(), 1);

    // A coach announced afterwards starts with blank cells.
    w.addCoaches(2);
    QCOMPARE(w.table()->columnCount(), 7);
    QCOMPARE(w.table()->topLevelItem(5)->text(4), QString());
}

void TestMainWindow::sharedFunctionKeepsAnalogBoxesEqual()
{
    store("Interior light on in analog", false);
    WindowUnderTest w;
    auto *headlight = w.get<QComboBox>("comboBoxHeadlight");
    auto *headlightBox = w.get<QCheckBox>("checkBoxAnalogHeadlight");
    auto *interiorBox = w.get<QCheckBox>("checkBoxAnalogInteriorLight");

    // Combo index 0 is Disabled and index n + 1 is Fn, so index 6 is F5.
    headlight->setCurrentIndex(6); // F5, as the interior light
    // Sharing F5 with the interior light, the headlight's box shows the interior box's stored
    // false.
    QVERIFY(!headlightBox->isHidden());
    QVERIFY(!headlightBox->isChecked());
    QCOMPARE(stored("Headlight function"), QVariant(5));

    // Checking one box checks the other one on the same function, and stores the shared flag under
    // the interior light's key.
    headlightBox->click();
    QVERIFY(headlightBox->isChecked());
    QVERIFY(interiorBox->isChecked());
    QCOMPARE(stored("Interior light on in analog"), QVariant(true));

    interiorBox->click();
    QVERIFY(!headlightBox->isChecked());

    // A function of its own: the box comes back checked.
    w.get<QComboBox>("comboBoxCabinLight")->setCurrentIndex(3);
    QVERIFY(w.get<QCheckBox>("checkBoxAnalogCabinLight")->isChecked());
    QVERIFY(!w.get<QCheckBox>("checkBoxAnalogCabinLight")->isHidden());
}

void TestMainWindow::disablingAnOutputHidesItsBox()
{
    WindowUnderTest w;
    // Index 0 is Disabled. The box hides and unchecks with it.
    w.get<QComboBox>("comboBoxRedTailLamp")->setCurrentIndex(0);
    QVERIFY(w.get<QCheckBox>("checkBoxAnalogRedTailLamp")->isHidden());
    QVERIFY(!w.get<QCheckBox>("checkBoxAnalogRedTailLamp")->isChecked());

    // The complete "Last session" group after this change, compared as text. Only these twenty
    // keys are written. DCC functions, the loco position, both addressing ways and the CV table
    // boxes are not among them, as nothing here changed them.
    const QVariantMap expected{
        {"Primary short address", 1}, {"Primary long address", 128}, {"Consist short address", 1},
        {"Consist long address", 100}, {"Reverse direction", false}, {"Red tail lamp function", -1},
        {"Interior light function", 5}, {"Front light function", -1}, {"Headlight function", -1},
        {"Cabin light function", -1}, {"Loco primary short address", 1}, {"Loco primary long address", 128},
        {"Loco front light function", -1}, {"Loco red tail lamp function", -1}, {"Red tail lamp on in analog", false},
        {"Interior light on in analog", true}, {"Front light on in analog", false}, {"Headlight on in analog", false},
        {"Cabin light on in analog", false}, {"Magnet action", 1}};
    QSettings settings;
    settings.beginGroup("Last session");
    // The key count is checked first, so any extra key fails even if every listed value matches.
    QCOMPARE(settings.childKeys().size(), expected.size());
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(settings.value(it.key()).toString(), it.value().toString());
}

void TestMainWindow::changesClearConfiguredMarks_data()
{
    // change is an action on the open window. clears says whether it must unmark every configured
    // coach.
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("clears");

    QTest::newRow("formation address") << Change([](WindowUnderTest &w) { w.get<QSpinBox>("spinBoxAddrPrimaryShort")->setValue(4); }) << true;
    QTest::newRow("loco address") << Change([](WindowUnderTest &w) { w.get<QSpinBox>("spinBoxAddrPrimaryLongLoco")->setValue(300); }) << true;
    QTest::newRow("reverse") << Change([](WindowUnderTest &w) { w.get<QCheckBox>("checkBoxReverse")->click(); }) << true;
    QTest::newRow("light function") << Change([](WindowUnderTest &w) { w.get<QComboBox>("comboBoxInteriorLight")->setCurrentIndex(3); }) << true;
    QTest::newRow("analog flag") << Change([](WindowUnderTest &w) { w.get<QCheckBox>("checkBoxAnalogRedTailLamp")->click(); }) << true;
    QTest::newRow("magnet action") << Change([](WindowUnderTest &w) { w.get<QComboBox>("comboBoxMagnetAction")->setCurrentIndex(0); }) << true;
    QTest::newRow("loco light function") << Change([](WindowUnderTest &w) { w.get<QComboBox>("comboBoxFrontLightLoco")->setCurrentIndex(2); }) << true;
    // Moving the loco to the other end unmarks the coaches, but clicking the side already selected
    // does not, as the next row shows.
    QTest::newRow("loco position") << Change([](WindowUnderTest &w) { w.get<QRadioButton>("radioButtonLocoRight")->click(); }) << true;
    QTest::newRow("same loco position") << Change([](WindowUnderTest &w) { w.get<QRadioButton>("radioButtonLocoLeft")->click(); }) << false;
    // The coaches hold the address of the way they were written with.
    QTest::newRow("formation addressing way") << Change([](WindowUnderTest &w) { w.get<QRadioButton>("radioButtonAddrConsistLong")->click(); }) << true;
    // CV formats and function keys leave the coaches' configuration alone.
    QTest::newRow("CV formats") << Change([](WindowUnderTest &w) { w.get<QCheckBox>("checkBoxBin")->click(); }) << false;
    QTest::newRow("function key") << Change([](WindowUnderTest &w) { functionButton(w, 1)->click(); }) << false;
}

void TestMainWindow::changesClearConfiguredMarks()
{
    QFETCH(Change, change);
    QFETCH(bool, clears);

    WindowUnderTest w;
    w.addCoaches(2);
    markAllConfigured(w, 2);
    // The loco is never marked configured. Only the two coaches are.
    QCOMPARE(configuredMarks(w), (QStringList{"no", "yes", "yes"}));
    change(w);
    // A change that clears unmarks every car. Any other leaves the marks as markAllConfigured set
    // them.
    const QStringList expected = clears ? QStringList{"no", "no", "no"} : QStringList{"no", "yes", "yes"};
    QCOMPARE(configuredMarks(w), expected);
}

void TestMainWindow::locoPositionMirrorsCoachColumns_data()
{
    QTest::addColumn<int>("coaches");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");

    // Each coach owns three header texts, in the order DEC, HEX, BIN.
    auto coach = [](int n) {
        return QStringList{QString("Coach #%1 DEC").arg(n), QString("Coach #%1 HEX").arg(n), QString("Coach #%1 BIN").arg(n)};
    };
    // With the loco on the right, the coach blocks appear in reverse order. Each block keeps its
    // DEC, HEX, BIN order, and CV# stays first.
    QTest::newRow("three coaches") << 3 << QStringList{"CV#"} + coach(1) + coach(2) + coach(3)
                                   << QStringList{"CV#"} + coach(3) + coach(2) + coach(1);
    QTest::newRow("two coaches") << 2 << QStringList{"CV#"} + coach(1) + coach(2) << QStringList{"CV#"} + coach(2) + coach(1);
    // With a single coach nothing moves.
    QTest::newRow("one coach") << 1 << QStringList{"CV#"} + coach(1) << QStringList{"CV#"} + coach(1);
    QTest::newRow("four coaches") << 4 << QStringList{"CV#"} + coach(1) + coach(2) + coach(3) + coach(4)
                                  << QStringList{"CV#"} + coach(4) + coach(3) + coach(2) + coach(1);
}

void TestMainWindow::locoPositionMirrorsCoachColumns()
{
    QFETCH(int, coaches);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);

    WindowUnderTest w;
    w.addCoaches(coaches);
    QCOMPARE(w.visibleHeaders(), before);
    w.get<QRadioButton>("radioButtonLocoRight")->click();
    // Moving the loco to the right stores position 1.
    QCOMPARE(stored("Loco position"), QVariant(1));
    QCOMPARE(w.visibleHeaders(), after);
    // A second click on the side already chosen must not mirror the columns back.
    w.get<QRadioButton>("radioButtonLocoRight")->click(); // already there
    QCOMPARE(w.visibleHeaders(), after);
    w.get<QRadioButton>("radioButtonLocoLeft")->click();
    QCOMPARE(w.visibleHeaders(), before);
}

void TestMainWindow::readCvsOfACoach()
{
    WindowUnderTest w;
    // Three coaches give ten columns: coach 1 in 1 to 3, coach 2 in 4 to 6, coach 3 in 7 to 9.
    w.addCoaches(3);
    QTreeWidget *table = w.table();
    // Every row is given data up to coach 2's last column.
    for (int row = 0; row < 64; ++row)
        table->topLevelItem(row)->setText(6, "1");
    // Row 0 holds data up to column 9: its coach 3 cells are not highlighted either.
    table->topLevelItem(0)->setText(9, "x");

    w.holdWorker();
    // Reading coach 2 queues one byte read per CV, 64 in all.
    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onReadTrainCarCvs", Q_ARG(uint, 2)));
    QCOMPARE(w.queued(), QStringList(64, "DccTaskKyrReadByte 0"));
    const QColor highlight(245, 245, 220);
    for (int row = 0; row < 64; ++row) {
        QTreeWidgetItem *item = table->topLevelItem(row);
        for (int column = 1; column < item->columnCount(); ++column) {
            // Only coach 2's columns 4 to 6 may be highlighted. Every other data column keeps a
            // transparent background.
            const bool mine = column >= 4 && column <= 6;
            QCOMPARE(item->background(column).color(), mine ? highlight : QColor(Qt::transparent));
        }
        // Cells waiting for a value show in light grey. Column 3, coach 1's BIN, gets no
        // foreground brush at all.
        for (int column = 4; column <= 6; ++column)
            QCOMPARE(item->foreground(column).color(), QColor(Qt::lightGray));
        QCOMPARE(item->foreground(3).style(), Qt::NoBrush);
    }

    // The values arrive and turn black.
    w.deliver(TilvaronCv(0, 10, 2));
    QCOMPARE(table->topLevelItem(0)->text(4), QString("10"));
    QCOMPARE(table->topLevelItem(0)->foreground(5).color(), QColor(Qt::black));
}

void TestMainWindow::highlightOfTheLocoClearsAll()
{
    WindowUnderTest w;
    w.addCoaches(2);
    for (int row = 0; row < 64; ++row)
        w.table()->topLevelItem(row)->setText(6, "1");
    // Highlighting coach 1 colours its columns 1 to 3, for example row 7, column 2.
    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onHighlightTrainCarCvs", Q_ARG(uint, 1)));
    QCOMPARE(w.table()->topLevelItem(7)->background(2).color(), QColor(245, 245, 220));
    // Car 0 is the loco. Highlighting it clears the background of every coach column in every row.
    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onHighlightTrainCarCvs", Q_ARG(uint, 0)));
    for (int row = 0; row < 64; ++row)
        for (int column = 1; column <= 6; ++column)
            QCOMPARE(w.table()->topLevelItem(row)->background(column).color(), QColor(Qt::transparent));
}

void TestMainWindow::cvFormatsShowAndHideColumns()
{
    WindowUnderTest w;
    w.addCoaches(2);
    // Clicking HEX unchecks it, since all three formats start checked.
    w.get<QCheckBox>("checkBoxHex")->click();
    QCOMPARE(stored("CV table HEX"), QVariant(false));
    // Each coach's HEX column hides, and the CV# column stays.
    QCOMPARE(w.visibleHeaders(), (QStringList{"CV#", "Coach #1 DEC", "Coach #1 BIN", "Coach #2 DEC", "Coach #2 BIN"}));
    w.get<QCheckBox>("checkBoxDec")->click();
    // Turning off DEC and turning HEX back on leaves HEX and BIN for each coach.
    w.get<QCheckBox>("checkBoxHex")->click();
    QCOMPARE(w.visibleHeaders(), (QStringList{"CV#", "Coach #1 HEX", "Coach #1 BIN", "Coach #2 HEX", "Coach #2 BIN"}));
    // A coach added later follows the boxes.
    w.deliver(w.foundCoach(3, -1));
    // mid(5) skips CV# and the two visible columns of each of the first two coaches.
    QCOMPARE(w.visibleHeaders().mid(5), (QStringList{"Coach #3 HEX", "Coach #3 BIN"}));
}

void TestMainWindow::languageChangeRetextsHeadersByLogicalColumn()
{
    WindowUnderTest w;
    w.addCoaches(2);
    // The loco is put on the right first, so the mirrored column order must survive the language
    // change.
    w.get<QRadioButton>("radioButtonLocoRight")->click();
    auto *magnet = w.get<QComboBox>("comboBoxMagnetAction");
    magnet->setCurrentIndex(2);
    w.get<QComboBox>("comboBoxHeadlight")->setCurrentIndex(0);

    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onLanguageClicked", Q_ARG(QString, "cs_CZ")));
    // The language change arrives as posted events, so the window is retexted only after
    // processEvents.
    QCoreApplication::processEvents(); // the language-change events are posted
    QCOMPARE(stored("Language"), QVariant("cs_CZ"));
    // Coach 2's block still comes first after retexting.
    const QStringList mirrored{"CV#", "Vůz č. 2 DEC", "Vůz č. 2 HEX", "Vůz č. 2 BIN",
                               "Vůz č. 1 DEC", "Vůz č. 1 HEX", "Vůz č. 1 BIN"};
    QCOMPARE(w.visibleHeaders(), mirrored);
    QCOMPARE(w.get<QPushButton>("pushButtonScan")->text(), QString("Vyhledat soupravu"));
    QCOMPARE(w.get<QComboBox>("comboBoxHeadlight")->currentText(), QString("Vypnuto"));
    // The combo keeps its index while its texts change.
    QCOMPARE(magnet->currentIndex(), 2);
    QCOMPARE(magnet->currentText(), QString("Dočasné zapnutí osvětlení interiéru na 6 s"));
    QCOMPARE(w.get<QRadioButton>("radioButtonLocoRight")->isChecked(), true);

    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onLanguageClicked", Q_ARG(QString, "hu_HU")));
    QCoreApplication::processEvents();
    QCOMPARE(w.get<QPushButton>("pushButtonScan")->text(), QString("Szerelvény felderítése"));
    // Logical column 1 is coach 1's DEC column, whatever its place on screen.
    QCOMPARE(w.table()->headerItem()->text(1), QString("1. kocsi DEC"));

    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onLanguageClicked", Q_ARG(QString, "en_EN")));
    QCoreApplication::processEvents();
    QCOMPARE(w.get<QPushButton>("pushButtonScan")->text(), QString("Scan train formation"));
    // Logical column 6 is coach 2's BIN column, while on screen the mirrored order shows it third.
    QCOMPARE(w.table()->headerItem()->text(6), QString("Coach #2 BIN"));
    QCOMPARE(stored("Language"), QVariant("en_EN"));
}

void TestMainWindow::buttonStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QList<int>>("presentCoaches"); // end mark per coach, 0 = missing after a presence check
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("scan");
    QTest::addColumn<bool>("write");

    // state is passed to connectDevice. scan and write say whether each button must be enabled.
    QTest::newRow("not connected") << -1 << QList<int>{1} << false << false << false;
    QTest::newRow("port failed") << 0 << QList<int>{1} << false << false << false;
    QTest::newRow("port open, loco only") << 1 << QList<int>{} << false << true << false;
    QTest::newRow("port open, coaches present") << 1 << QList<int>{1, 1} << false << true << true;
    QTest::newRow("ready, coaches present") << 2 << QList<int>{1, -1} << false << true << true;
    QTest::newRow("a coach missing") << 2 << QList<int>{1, 0} << false << true << false;
    QTest::newRow("writing") << 2 << QList<int>{1, 1} << true << false << false;
}

void TestMainWindow::buttonStates()
{
    QFETCH(int, state);
    QFETCH(QList<int>, presentCoaches);
    QFETCH(bool, busy);
    QFETCH(bool, scan);
    QFETCH(bool, write);

    WindowUnderTest w;
    // Connects the window in the given state.
    w.connectDevice(state);
    // Each entry adds one coach. Only 0 then reports that coach as missing; other values change
    // nothing in this loop.
    for (int i = 0; i < presentCoaches.size(); ++i) {
        w.deliver(w.foundCoach(i + 1, 1));
        if (presentCoaches[i] == 0)
            w.deliver(KyrConsistIdPresent(i + 1, std::nullopt, false));
    }
    if (busy) {
        // Holding the worker keeps the write queued, so the window stays in its busy state while
        // the buttons are checked.
        w.holdWorker(); // keeps the write from running against nobody
        w.get<QPushButton>("pushButtonWriteConfig")->click();
    }
    QCOMPARE(w.get<QPushButton>("pushButtonScan")->isEnabled(), scan);
    QCOMPARE(w.get<QPushButton>("pushButtonWriteConfig")->isEnabled(), write);
}

void TestMainWindow::textIdIsWrittenInLocalEncoding()
{
    WindowUnderTest w;
    w.addCoaches(1);
    w.holdWorker();
    // Car 1 is the only coach. Changing its text id queues one write task for it.
    emit w.cars()[1]->txtIdChanged(1, "Bistro");
    QCOMPARE(w.queued(), QStringList{"DccTaskNewKyrWriteTxtId 0"});
}

void TestMainWindow::obsoleteFirmwareQuestion_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QStringList>("frames");
    // Answering Yes makes the window send one frame to the device. No sends none.
    QTest::newRow("yes") << QMessageBox::Yes << QStringList{"simple W"}; // 87: restart into the bootloader
    QTest::newRow("no") << QMessageBox::No << QStringList{};
}

void TestMainWindow::obsoleteFirmwareQuestion()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QStringList, frames);

    WindowUnderTest w;
    const QString question = "Tilvaron firmware is outdated. Do you want to update it?";
    // The call is made inside runClosingMessageBox, which answers the box and records its title,
    // text and icon.
    const ShownBox box = runClosingMessageBox([&] {
        QMetaObject::invokeMethod(w.window.get(), "onObsoleteFw", Q_ARG(QString, question));
    }, answer);
    QVERIFY(box.shown);
    QCOMPARE(box.title, QString("Firmware Update"));
    QCOMPARE(box.text, question);
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(w.responder->describeFrames(), frames);
}

void TestMainWindow::firmwareQuestionWaitsForTheDecoderToReturn()
{
    WindowUnderTest w;
    // emitting is true only for the duration of the emit below. If the box opened inside the emit,
    // the watch would record true.
    bool emitting = false;
    bool openedWhileEmitting = false;
    bool opened = false;
    QTimer watch;
    // Polls every 10 ms for a modal question box and rejects it once seen.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            opened = true;
            openedWhileEmitting = emitting;
            box->reject();
        }
    });
    watch.start(10);

    emitting = true;
    emit w.comm.obsoleteFw("Tilvaron firmware is outdated. Do you want to update it?");
    emitting = false;
    // The box must open, but only after emit has returned to the test.
    QTRY_VERIFY_WITH_TIMEOUT(opened, kWaitMs);
    QVERIFY(!openedWhileEmitting);
}

namespace {

// A version reply of a device older than the embedded image, as the device sends it.
// Watches the modal question boxes as they open. A box other than the first is answered No at
// once (a stacked question, or one that opened after the first was answered); the first is
// handed to onFirst each time the watch looks, until onFirst answers it.
class QuestionWatch
{
public:
    // Starts polling every 10 ms as soon as it is built. Callers build it before the first
    // question can open.
    explicit QuestionWatch(std::function<void(QMessageBox &)> onFirst)
    {
        // onFirst is moved into the lambda, so the watch keeps its own copy for as long as the
        // timer runs.
        QObject::connect(&timer, &QTimer::timeout, [this, onFirst = std::move(onFirst)] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // A box is recorded once, when first seen, so seen.size() counts the distinct boxes
            // that have opened.
            if (!seen.contains(box))
                seen.append(box);
            // Once the first box is gone its pointer reads null, so any later box differs from it
            // and is answered No at once.
            if (box != seen.first().data()) {
                box->button(QMessageBox::No)->click();
                return;
            }
            // onFirst may leave the box open. It is called again on every later poll until it
            // answers.
            onFirst(*box);
        });
        timer.start(10);
    }

    // Boxes as they opened; a pointer turns null when its box is gone, so a later box at the
    // same address counts as a new one.
    QList<QPointer<QMessageBox>> seen;

private:
    QTimer timer;
};

// Builds one little-endian frame. The fields before the text take 2+2+1+1+2+4+2+2 = 16 bytes, so
// the second field is the whole frame's length: 16 + 12 = 28 for the 12-character text.
QByteArray oldVersionFrame()
{
    const QByteArray text("1a2b3c4 Beta");
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16('v') << quint16(16 + text.size()) << quint8(0) << quint8(1) << quint16(0)
        << quint32(1610612736) << quint16(0) << quint16(text.size());
    out.writeRawData(text.constData(), int(text.size()));
    return frame;
}

} // namespace

// A device that floods the link with version replies while the update question is open: the
// offers that come meanwhile are dropped, one question stays open, and after its answer the
// next offer asks again.
void TestMainWindow::oneFirmwareQuestionAtATime()
{
    // The number of extra frames sent while the first question is open.
    constexpr int kBurst = 25;
    WindowUnderTest w;
    // PtyPair gives a pseudo-terminal pair. The window's serial port is pointed at its slave side,
    // so bytes written to the master reach the window as device data.
    PtyPair device;
    QVERIFY(device.isValid());
    // The port of the window's device link is reopened on the pseudo-terminal.
    auto *port = w.comm.findChild<QSerialPort *>();
    QVERIFY(port);
    port->setPortName(device.slavePath());
    QVERIFY(port->open(QIODevice::ReadWrite));
    // Counts every offer the link raises, whether or not a question opens for it.
    QSignalSpy offers(&w.comm, &DeviceComm::obsoleteFw);
    MessageLog log;
    const QString dropped = QStringLiteral("Firmware update question already open, offer dropped");

    int boxesAliveAtTheEnd = 0;
    bool burstSent = false;
    QElapsedTimer sinceBurst;
    // The first poll that sees the question sends the burst and returns. Later polls wait for all
    // 26 offers and 25 drop messages, then count the open boxes and answer No.
    QuestionWatch watch([&](QMessageBox &box) {
        if (!burstSent) {
            QByteArray burst;
            for (int i = 0; i < kBurst; ++i)
                burst += oldVersionFrame();
            burstSent = device.write(burst);
            sinceBurst.start();
            return;
        }
        // Every offer of the burst has reached the window while the question was open (or the
        // time is up, so that a failure cannot hang the test).
        if ((offers.size() == 1 + kBurst && log.count(dropped) == kBurst) || sinceBurst.elapsed() > 15000) {
            // Counted while the question is still open, so a stacked box would show here as a
            // second one.
            boxesAliveAtTheEnd = int(w->findChildren<QMessageBox *>().size());
            box.button(QMessageBox::No)->click();
        }
    });

    // This first frame opens the question that everything else waits on.
    QVERIFY(device.write(oldVersionFrame()));
    // Every offer has reached the window (each one dropped is logged as it arrives), so none is
    // left to open a question late.
    QTRY_VERIFY_WITH_TIMEOUT(burstSent && !QApplication::activeModalWidget() && offers.size() == 1 + kBurst
                                 && log.count(dropped) == kBurst,
                             30000);
    QVERIFY(!QApplication::activeModalWidget());
    // Only one box opened during the whole burst.
    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(boxesAliveAtTheEnd, 1);
    QCOMPARE(log.count(dropped), kBurst);
    // No frame asking for the update was sent, as the question was answered No.
    QCOMPARE(w.responder->describeFrames().filter("simple W"), QStringList());

    // Answered: the next offer asks again.
    QVERIFY(device.write(oldVersionFrame()));
    // The first box is gone, so the watch answers this new one No at once. That is why no modal
    // box is left afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(watch.seen.size(), 2, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kWaitMs);
}

// A formation write that overtakes a running CV read (its priority is higher) and fails: its
// exception reaches the "Exception" box as it would when run in turn.
void TestMainWindow::failedWriteRunOutOfTurnShowsItsException()
{
    WindowUnderTest w; // every question gets a record without the coach's answer
    MessageLog log;
    // The GateTask blocks the worker until released, so the read and the write are both queued
    // before either runs.
    QSemaphore gate;
    w.comm.taskWorker.enqueue(new GateTask(gate));
    // A CV read is queued first. The formation write queued after it has the higher priority.
    w.comm.readByte(0, 1, DccAddress{}, 12);
    // Value-initialized, so every field not set below starts at zero.
    TrainFormationConfig config{};
    config.address = 5;
    config.addressKind = DccAddress::ConsistShort;
    config.coachCount = 1;
    w.comm.configTrainFormation(config);

    ShownBox box;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *open = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // Records the first modal box and accepts it, so the test does not block on it.
            box = {open->windowTitle(), open->text(), open->icon(), true};
            open->accept();
        }
    });
    poll.start(10);
    // Releasing the gate lets the worker start on the queued tasks.
    gate.release();

    QTRY_VERIFY_WITH_TIMEOUT(box.shown, kWaitMs);
    QCOMPARE(box.title, QString("Exception"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    // It did run out of turn, inside the read.
    QCOMPARE(log.lines().filter(QRegularExpression("^Start priority processing id \\d+$")).size(), 1);
}

void TestMainWindow::timerTicksFollowTheFormation()
{
    WindowUnderTest w;
    w.addCoaches(2);
    // Holding the worker keeps each tick's requests queued for the checks that follow.
    w.holdWorker();
    // The next coach is to take consist ID 3; the presence check asks coaches 1 and 2.
    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onDetectionTimerTick"));
    QCOMPARE(w.queued(), QStringList{"DccTaskKyrAssignIds 3"});
    QCOMPARE(w.sentTexts(1), QStringList{"00 1A 23 00 00"});

    // The worker is held again before the DCC tick, so only that tick's requests are looked at.
    w.holdWorker();
    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onDccTimerTick"));
    const QStringList sent = w.sentTexts(9);
    // The last two of the nine texts are the presence requests for coaches 1 and 2. They differ
    // only in one byte, a1 and a2.
    QCOMPARE(sent.mid(7), (QStringList{"00 1A a1 2E 07", "00 1A a2 2E 07"}));
}

UITEST_MAIN(TestMainWindow)

void TestMainWindow::scanStartsTheMagnetWriteStopsIt()
{
    WindowUnderTest w;
    w.connectDevice();
    // The magnet item exists once a device is connected, but it does not move.
    QVERIFY(magnetOf(w));
    QCOMPARE(magnetOf(w)->cycleGroup->state(), QAbstractAnimation::Stopped); // idle until a scan

    w.holdWorker(); // the reset commands and the write wait behind the gate
    w.get<QPushButton>("pushButtonScan")->click();
    // Looked up again after the click, so the check covers the item that is actually in the scene
    // now.
    AnimatedMagnet *magnet = magnetOf(w);
    QVERIFY(magnet);
    QCOMPARE(magnet->cycleGroup->state(), QAbstractAnimation::Running);
    QVERIFY(magnet->isVisible());

    w.addCoaches(2);
    // Starting the write stops the animation and hides the magnet. It stays the same item.
    w.get<QPushButton>("pushButtonWriteConfig")->click();
    QCOMPARE(magnetOf(w), magnet);
    QCOMPARE(magnet->cycleGroup->state(), QAbstractAnimation::Stopped);
    QVERIFY(!magnet->isVisible());
}

void TestMainWindow::firstReadOfTheHighestCoachIsNotHighlighted()
{
    WindowUnderTest w;
    // Columns 4 to 6 belong to coach 2, and they are still empty.
    w.addCoaches(2); // no row holds data in the columns of coach 2 yet
    w.holdWorker();
    // The cells turn grey but get no background, since they were empty when the highlight ran.
    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onReadTrainCarCvs", Q_ARG(uint, 2)));
    const QColor highlight(245, 245, 220);
    for (int row = 0; row < 64; ++row) {
        QTreeWidgetItem *item = w.table()->topLevelItem(row);
        for (int column = 4; column <= 6; ++column) {
            // The highlight ran before the grey foreground gave the cells data.
            QCOMPARE(item->foreground(column).color(), QColor(Qt::lightGray));
            // NoBrush means no background was set at all, not even a transparent one.
            QCOMPARE(item->background(column).style(), Qt::NoBrush);
        }
    }
    // Selecting the coach afterwards highlights them.
    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onHighlightTrainCarCvs", Q_ARG(uint, 2)));
    for (int row = 0; row < 64; ++row)
        for (int column = 4; column <= 6; ++column)
            QCOMPARE(w.table()->topLevelItem(row)->background(column).color(), highlight);
}

void TestMainWindow::highlightFollowsTheRowsOwnColumns()
{
    WindowUnderTest w;
    w.addCoaches(3);
    QTreeWidget *table = w.table();
    // Three coaches give ten columns. Coach 3 owns 7 to 9.
    QCOMPARE(table->columnCount(), 10);
    for (int row = 0; row < 64; ++row)
        table->topLevelItem(row)->setText(row < 32 ? 6 : 9, "1");

    // Highlighting coach 3 also clears coaches 1 and 2. Their columns 1 to 6 must read transparent
    // in every row.
    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onHighlightTrainCarCvs", Q_ARG(uint, 3)));
    const QColor highlight(245, 245, 220);
    for (int row = 0; row < 64; ++row) {
        QTreeWidgetItem *item = table->topLevelItem(row);
        for (int column = 1; column <= 6; ++column)
            QCOMPARE(item->background(column).color(), QColor(Qt::transparent));
        // Rows whose data ends before coach 3 leave its cells alone, whatever the table's width.
        for (int column = 7; column <= 9; ++column) {
            // In rows without data past column 6 the highlight sets no background role at all,
            // even though the table is ten columns wide.
            if (row < 32)
                QVERIFY(!item->data(column, Qt::BackgroundRole).isValid());
            else
                QCOMPARE(item->background(column).color(), highlight);
        }
    }
}

void TestMainWindow::checkedKeysArePlain_data()
{
    // A key of the form F plus a number names a function button. Any other key is a direction
    // button's object name.
    QTest::addColumn<QString>("key");
    QTest::newRow("F0") << "F0";
    QTest::newRow("F12") << "F12";
    QTest::newRow("direction left") << "toolButtonTestDirectionLeft";
    QTest::newRow("direction right") << "toolButtonTestDirectionRight";
}

void TestMainWindow::checkedKeysArePlain()
{
    QFETCH(QString, key);
    WindowUnderTest w;
    // The window is shown and exposed, so grab paints the buttons as they appear on screen.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QToolButton *button = key.startsWith('F') ? functionButton(w, key.mid(1).toInt())
                                              : w.get<QToolButton>(key.toLatin1());
    // Both states are grabbed from the same button at the same size. That makes the pixel-by-pixel
    // comparison line up.
    button->setChecked(false);
    const QImage unchecked = button->grab().toImage();
    button->setChecked(true);
    const QImage checked = button->grab().toImage();
    QCOMPARE(checked.size(), unchecked.size());

    // Most of the key's face changes plainly, not by a shade.
    int changed = 0;
    for (int y = 0; y < checked.height(); ++y)
        for (int x = 0; x < checked.width(); ++x) {
            const QColor a = checked.pixelColor(x, y);
            const QColor b = unchecked.pixelColor(x, y);
            // A pixel counts as changed when its red, green and blue differences add up to more
            // than 120 of the possible 765. A faint tint stays below that.
            if (qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) > 120)
                ++changed;
        }
    // More than half of the pixels must change. For a 30 by 30 button that is at least 451 of 900.
    QVERIFY2(changed * 2 > checked.width() * checked.height(),
             qPrintable(QString("%1 of %2 pixels changed").arg(changed).arg(checked.width() * checked.height())));
}

void TestMainWindow::logoSitsInTheTopRightCorner_data()
{
    QTest::addColumn<QSize>("size");
    // The two rows check the logo at a wide and a narrow window size.
    QTest::newRow("window size") << QSize(1051, 868);
    QTest::newRow("narrow") << QSize(900, 700);
}

void TestMainWindow::logoSitsInTheTopRightCorner()
{
    QFETCH(QSize, size);
    // Loaded from the application's resources only to learn the logo's size.
    const QImage logo(":/images/resources/KYRlogo_final_big.png");
    QVERIFY(!logo.isNull());
    // One twentieth of the logo, 10 pixels from the top and right edges.
    const QRect target(size.width() - logo.width() / 20 - 10, 10, logo.width() / 20, logo.height() / 20);

    WindowUnderTest w;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w->resize(size);
    // The resize is waited for, because the window manager may apply it late.
    QTRY_COMPARE_WITH_TIMEOUT(w->size(), size, kWaitMs);
    QCoreApplication::processEvents();
    // What the overlay draws, on a transparent ground, placed where the overlay lies in the window.
    OverlayWidget *overlay = nullptr; // no meta-object of its own: findChild would take any widget
    // Only direct children are searched. If several overlays were found, the last one would be
    // used.
    for (QWidget *child : w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (auto *found = dynamic_cast<OverlayWidget *>(child))
            overlay = found;
    QVERIFY(overlay);
    QImage image(overlay->size(), QImage::Format_ARGB32_Premultiplied);
    // Filled transparent, so only what the overlay itself paints has alpha above zero.
    image.fill(Qt::transparent);
    overlay->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    // Maps the overlay's top-left corner into window coordinates, so the drawn pixels can be
    // compared with the target rectangle.
    const QPoint origin = overlay->mapTo(w.window.get(), QPoint());
    QRect drawn;
    // Grows drawn into the bounding box of every pixel the overlay painted.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                drawn |= QRect(origin + QPoint(x, y), QSize(1, 1));
    QVERIFY(!drawn.isEmpty());
    // One pixel of slack on each side allows for rounding when the logo is scaled.
    QVERIFY2(target.adjusted(-1, -1, 1, 1).contains(drawn), qPrintable(QString("drawn %1,%2 %3x%4").arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height())));
    // The faint logo fills its place, it is not a dot in it.
    QVERIFY(drawn.width() * 4 > target.width() * 3);
    QVERIFY(drawn.height() * 4 > target.height() * 3);
}

// A board in bootloader mode reported again while its question is open: the second report is
// dropped, no second question opens over the first.
void TestMainWindow::oneBootloaderQuestionAtATime()
{
    // A device path used only as the value carried by the bootloader report.
    const QString path = QStringLiteral("\\\\?\\USB#VID_0483&PID_DF11#3574364C3034#{dfu}");
    const QString dropped = QStringLiteral("Bootloader question already open, arrival dropped");
    WindowUnderTest w;
    MessageLog log;
    bool againSent = false;
    QElapsedTimer sinceAgain;
    // The first poll that sees the question sends the same report again. Later polls answer No
    // once the drop is logged, a second box has opened, or 15 s have passed.
    QuestionWatch watch([&](QMessageBox &box) {
        if (!againSent) {
            emit w.comm.unaskedBootloader(path);
            againSent = true;
            sinceAgain.start();
            return;
        }
        // The second report has reached the window (or a stacked question has come and gone, or
        // the time is up, so that a failure cannot hang the test).
        if (log.contains(dropped) || watch.seen.size() > 1 || sinceAgain.elapsed() > 15000)
            box.button(QMessageBox::No)->click();
    });

    // This first report opens the question that the watch handles.
    emit w.comm.unaskedBootloader(path);
    QTRY_VERIFY_WITH_TIMEOUT(againSent && !QApplication::activeModalWidget(), 30000);
    QCOMPARE(watch.seen.size(), 1);
    // The second report was logged as dropped exactly once.
    QCOMPARE(log.lines().filter(dropped).size(), 1);
    QVERIFY(!FirmwareDownloadGate::isRunning()); // answered No
}

// While the periodic requests of a tick still wait, the next tick queues none of them again:
// neither the direction packets of a test drive, nor the function groups, nor the presence check.
void TestMainWindow::tickQueuesNothingThatStillWaits()
{
    // A direction that is on adds a direction packet per address to each tick.
    store("Direction forward", true);
    WindowUnderTest w;
    w.holdWorker();
    // The first tick's requests stay queued behind the held worker.
    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onDccTimerTick"));
    const QStringList first = w.queued();
    // Sixteen of the eight... no: eight of them are text commands, and the presence check comes
    // with them.
    QCOMPARE(first.count("DccTaskTextCommand 3"), 8); // a direction and three function groups per address
    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onDccTimerTick"));
    // The second tick finds every request still waiting and adds none, so the queue reads exactly
    // as before.
    QCOMPARE(w.queued(), first);
    const QStringList sent = w.sentTexts(8);
    // 60 is the forward direction packet. Exactly two, one per address, show that the direction
    // was not queued twice.
    QCOMPARE(sent.filter(QRegularExpression(" 60$")).size(), 2);
}

#include "tst_mainwindow.moc"
