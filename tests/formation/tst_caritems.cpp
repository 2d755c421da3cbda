/*
 * Qt Test suite for the train formation's car items: the coach, the loco and the text-ID helpers
 * they share. Each test builds a Coach or Loco, usually adds it to a TrainGraphicsScene, and
 * activates the scene so key events reach it. It then drives the item through typed keys, context
 * menus answered by timer, mouse presses, or direct calls such as startEditing, finishEditing and
 * showStatus. The checks read the label's plain text, the signals recorded by QSignalSpy, and
 * pixels counted in images from paintItem. A test that installs a RecordingTranslator removes it
 * again, so later tests see untranslated texts.
 */
#include "formationtesting.h"

#include "coach.h"
#include "loco.h"
#include "textidlimit.h"
#include "traingraphicsscene.h"

#include <QGraphicsSceneMouseEvent>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

// QTest runs the private slots in declaration order, each *_data slot feeding one row at a time
// into the slot of the same name; initTestCase runs once before all of them.
class TestCarItems : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void textIdLimit_data();
    void textIdLimit();
    void fwVersionText_data();
    void fwVersionText();

    void geometryOfBothKinds();
    void coachLabelStartsReadingAndShimmers();
    void locoShowsNoReading();
    void typingPastTwelveBytesKeepsTwelve();
    void pastingIntoTheMiddleKeepsTwelveBytes();
    void longStatusTranslationIsCutOnCoachesOnly();
    void escapeRestoresLastTxtId();
    void returnCommitsAndShowsWriting_data();
    void returnCommitsAndShowsWriting();
    void textsUseTheirContexts();

    void contextMenu_data();
    void contextMenu();
    void writeIdOnlyForAWholeTextId_data();
    void writeIdOnlyForAWholeTextId();
    void locoOffersNoContextMenu();
    void presses_data();
    void presses();

    void endMark_data();
    void endMark();
    void firmwareText_data();
    void firmwareText();
    void statusMark_data();
    void statusMark();
    void moveAnimationRisesAndLands();
    void bothKindsPaint();

private:
    // Reads what the label shows, which can differ from txtId: a status text, an edit in progress,
    // or a cut translation.
    static QString labelText(const TrainCar &car) { return car.label->toPlainText(); }
};

void TestCarItems::initTestCase()
{
    // Points QStandardPaths at test-only locations, so settings or files written by the code under
    // test stay out of the user's own directories.
    QStandardPaths::setTestModeEnabled(true);
}

void TestCarItems::textIdLimit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("twelve") << "abcdefghijkl" << "abcdefghijkl";
    // Thirteen one-byte characters lose the last one: the limit is kTextIdBytes, twelve bytes
    // here.
    QTest::newRow("thirteen") << "abcdefghijklm" << "abcdefghijkl";
    // Sixteen bytes are cut to the first twelve, and the trailing space is kept rather than
    // trimmed.
    QTest::newRow("long") << "Speisewagen WR 4" << "Speisewagen ";
    // With a multi-byte local encoding a character that does not fit whole is left out.
    const bool utf8 = QStringLiteral("é").toLocal8Bit().size() == 2;
    QTest::newRow("two-byte at the edge")
        << QStringLiteral("abcdefghijké") << (utf8 ? QStringLiteral("abcdefghijk") : QStringLiteral("abcdefghijké"));
    // The emoji takes four bytes in UTF-8 (10 + 4 = 14), so it is dropped whole. For other
    // encodings the expected value is null, and only the general checks below run.
    QTest::newRow("emoji")
        << QStringLiteral("abcdefghij\U0001F682") << (utf8 ? QStringLiteral("abcdefghij") : QString());
}

void TestCarItems::textIdLimit()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString result = limitToTextIdBytes(text);
    // These two checks hold for every row: the result fits the byte limit in the local encoding
    // and never contains a half-encoded character.
    QVERIFY(result.toLocal8Bit().size() <= kTextIdBytes);
    QVERIFY(!result.contains(QChar::ReplacementCharacter));
    // A null expected value skips the exact comparison, except on the "empty" row, where the input
    // is null as well and must come back equal.
    if (!expected.isNull() || text.isNull())
        QCOMPARE(result, expected);
}

void TestCarItems::fwVersionText_data()
{
    QTest::addColumn<uint>("version");
    QTest::addColumn<QString>("text");
    // The last decimal digit becomes the part after the point: 23 → "2.3", 123 → "12.3", and 7 →
    // "0.7" with a leading zero.
    QTest::newRow("23") << 23u << "2.3";
    QTest::newRow("10") << 10u << "1.0";
    QTest::newRow("123") << 123u << "12.3";
    QTest::newRow("7") << 7u << "0.7";
}

void TestCarItems::fwVersionText()
{
    QFETCH(uint, version);
    QFETCH(QString, text);
    QCOMPARE(::fwVersionText(version), text);
}

// The checks run over both kinds through the shared TrainCar base, so the geometry, label setup
// and starting state are common to coach and loco.
void TestCarItems::geometryOfBothKinds()
{
    Coach coach(1, 0);
    Loco loco(0);
    for (TrainCar *car : {static_cast<TrainCar *>(&coach), static_cast<TrainCar *>(&loco)}) {
        QCOMPARE(car->width(), 200.0);
        // The bounding rectangle reaches 2 units beyond the 200-wide car on every side, so it is
        // 204 wide.
        QCOMPARE(car->boundingRect(), QRectF(-2, -2, 204, 74));
        QCOMPARE(car->acceptedMouseButtons(), Qt::LeftButton);
        QVERIFY(!car->parentItem());
        QVERIFY(!car->scene());
        QCOMPARE(car->label->parentItem(), car);
        QCOMPARE(car->label->textWidth(), 190.0);
        // With no parent and no scene, scene coordinates equal the car's own, so this places the
        // label's centre within the car.
        QCOMPARE(car->label->sceneBoundingRect().center(), QPointF(99, 39));
        QCOMPARE(car->label->defaultTextColor(), QColor(233, 194, 87));
        QCOMPARE(car->label->font().family(), QStringLiteral("Arial"));
        QCOMPARE(car->label->font().pointSize(), 12);
        QCOMPARE(car->label->font().weight(), QFont::Bold);
        QCOMPARE(car->label->document()->maximumBlockCount(), 1);
        QCOMPARE(car->label->document()->defaultTextOption().alignment(), Qt::AlignCenter);
        QCOMPARE(car->label->document()->defaultTextOption().wrapMode(), QTextOption::NoWrap);
        QCOMPARE(car->label->textInteractionFlags(), Qt::NoTextInteraction);
        // A new car has a null txtId and firmware version 0, and counts as present but not
        // configured.
        QVERIFY(car->txtId.isNull());
        QCOMPARE(car->fwVersion, 0);
        QVERIFY(car->present);
        QVERIFY(!car->configured);
    }
    QCOMPARE(coach.id, 1);
    QCOMPARE(loco.id, 0);
    QCOMPARE(labelText(loco), QStringLiteral("Loco"));
}

// A coach starts out showing the reading status while its text ID is read, with a shimmer
// animation that the coach owns.
void TestCarItems::coachLabelStartsReadingAndShimmers()
{
    Coach coach(2, 1);
    QCOMPARE(labelText(coach), QStringLiteral("Reading..."));
    QPropertyAnimation *shimmer = coach.offsetAnimation;
    QCOMPARE(shimmer->parent(), &coach);
    QCOMPARE(shimmer->propertyName(), QByteArray("offset"));
    QCOMPARE(shimmer->startValue().toDouble(), 0.0);
    QCOMPARE(shimmer->endValue().toDouble(), 1.5);
    QCOMPARE(shimmer->duration(), 1500);
    // A loop count of -1 repeats the shimmer until it is stopped.
    QCOMPARE(shimmer->loopCount(), -1);
    QCOMPARE(shimmer->state(), QAbstractAnimation::Running);
    // The offset property can be written and read back, which is how the animation drives the
    // shimmer and how statusMark freezes it.
    coach.setProperty("offset", 0.75);
    QCOMPARE(coach.property("offset").toDouble(), 0.75);
}

// The loco's text ID is never read: no shimmer runs for it, so it is never repainted for one.
void TestCarItems::locoShowsNoReading()
{
    Loco loco(0);
    QCOMPARE(labelText(loco), QStringLiteral("Loco"));
    QCOMPARE(loco.offsetAnimation->state(), QAbstractAnimation::Stopped);
    // A coach's shimmer beside it shows the animations advancing meanwhile.
    Coach coach(1, 1);
    // Waits up to 30 seconds for the coach's offset to change. That proves the event loop ran
    // animations during the wait, so the loco's unchanged offset below is meaningful.
    const double start = coach.property("offset").toDouble();
    QTRY_VERIFY_WITH_TIMEOUT(coach.property("offset").toDouble() != start, 30000);
    QCOMPARE(loco.property("offset").toDouble(), 0.0);
}

void TestCarItems::typingPastTwelveBytesKeepsTwelve()
{
    TrainGraphicsScene scene;
    auto *coach = new Coach(1, 0);
    scene.addItem(coach);
    activateScene(scene);
    coach->txtId = QStringLiteral("abc");
    // startEditing selects the whole current txtId, so the first typed character replaces it.
    coach->startEditing();
    QCOMPARE(scene.focusItem(), coach->label);
    QCOMPARE(coach->label->textCursor().selectedText(), QStringLiteral("abc"));

    // Twelve digits are twelve bytes and fill the text ID exactly.
    typeText(scene, QStringLiteral("123456789012"));
    QCOMPARE(labelText(*coach), QStringLiteral("123456789012"));
    // A thirteenth character is refused; the cursor stays at the end with nothing selected.
    typeText(scene, QStringLiteral("3"));
    QCOMPARE(labelText(*coach), QStringLiteral("123456789012"));
    QCOMPARE(coach->label->textCursor().position(), 12);
    QVERIFY(!coach->label->textCursor().hasSelection());
}

// Runs without a scene: the limit applies to any change of the label's document, not only to typed
// keys.
void TestCarItems::pastingIntoTheMiddleKeepsTwelveBytes()
{
    Coach coach(1, 0);
    coach.label->setPlainText(QStringLiteral("abcdef"));
    QTextCursor cursor(coach.label->document());
    cursor.setPosition(3);
    cursor.insertText(QStringLiteral("XXXXXXXXXXXXXXXX"));
    // "abcdef" with 16 X inserted after "abc" would be 22 bytes. The result keeps the first
    // twelve: "abc" plus nine X, and "def" is lost.
    QCOMPARE(labelText(coach), QStringLiteral("abcXXXXXXXXX"));
    QVERIFY(coach.label->textCursor().position() <= 12);
}

// The translator answers three texts with versions longer than twelve bytes.
void TestCarItems::longStatusTranslationIsCutOnCoachesOnly()
{
    RecordingTranslator translator;
    translator.answers.insert(QStringLiteral("TrainFormation|Reading..."), QStringLiteral("Reading the text ID"));
    translator.answers.insert(QStringLiteral("TrainFormation|Writing..."), QStringLiteral("Writing the text ID"));
    translator.answers.insert(QStringLiteral("Loco|Loco"), QStringLiteral("Locomotive at the end"));
    QCoreApplication::installTranslator(&translator);

    Coach coach(1, 0);
    Loco loco(0);
    // The coach's status is cut to twelve bytes like a text ID: "Reading the " with its trailing
    // space. The loco's label is left whole.
    QCOMPARE(labelText(coach), QStringLiteral("Reading the "));
    coach.finishEditing(true);
    QCOMPARE(labelText(coach), QStringLiteral("Writing the "));
    QCOMPARE(labelText(loco), QStringLiteral("Locomotive at the end"));

    QCoreApplication::removeTranslator(&translator);
}

void TestCarItems::escapeRestoresLastTxtId()
{
    TrainGraphicsScene scene;
    auto *coach = new Coach(4, 0);
    scene.addItem(coach);
    activateScene(scene);
    coach->txtId = QStringLiteral("Bistro");
    // Records any commit, so the test can show that Escape commits nothing.
    QSignalSpy committed(coach, &TrainCar::txtIdChanged);

    coach->startEditing();
    typeText(scene, QStringLiteral("xyz"));
    sendKey(scene, Qt::Key_Escape);

    // Escape drops the typed text, shows txtId again and leaves edit mode.
    QCOMPARE(labelText(*coach), QStringLiteral("Bistro"));
    QCOMPARE(coach->txtId, QStringLiteral("Bistro"));
    QCOMPARE(coach->label->textInteractionFlags(), Qt::NoTextInteraction);
    QCOMPARE(committed.count(), 0);
}

void TestCarItems::returnCommitsAndShowsWriting_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    // Return and Enter both commit.
    QTest::newRow("return") << int(Qt::Key_Return) << "Bar 2" << "Bar 2";
    QTest::newRow("enter") << int(Qt::Key_Enter) << "Bar 2" << "Bar 2";
    // A typed text longer than twelve bytes never gets past the limit, so only its first twelve
    // bytes are sent.
    QTest::newRow("return, too long") << int(Qt::Key_Return) << "Speisewagen 12" << "Speisewagen ";
    QTest::newRow("return, empty") << int(Qt::Key_Return) << "" << "";
}

void TestCarItems::returnCommitsAndShowsWriting()
{
    QFETCH(int, key);
    QFETCH(QString, typed);
    QFETCH(QString, sent);

    TrainGraphicsScene scene;
    auto *coach = new Coach(3, 0);
    scene.addItem(coach);
    activateScene(scene);
    QSignalSpy committed(coach, &TrainCar::txtIdChanged);

    coach->startEditing();
    // Typing an empty string sends no key, so Delete clears whatever startEditing left selected
    // before the empty text is committed.
    if (typed.isEmpty())
        sendKey(scene, Qt::Key_Delete);
    typeText(scene, typed);
    sendKey(scene, key);

    QCOMPARE(committed.count(), 1);
    // The signal carries the coach's id (3 here) first and the committed text second.
    QCOMPARE(committed.at(0).at(0).toUInt(), 3u);
    QCOMPARE(committed.at(0).at(1).toString(), sent);
    QCOMPARE(coach->txtId, sent);
    // After a commit the label shows the writing status instead of the text, and editing has
    // ended.
    QCOMPARE(labelText(*coach), QStringLiteral("Writing..."));
    QCOMPARE(coach->label->textInteractionFlags(), Qt::NoTextInteraction);
}

// Each user-visible text must be looked up under its own context: the statuses under
// TrainFormation, the loco label under Loco and the menu actions under Coach.
void TestCarItems::textsUseTheirContexts()
{
    RecordingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    TrainGraphicsScene scene;
    auto *coach = new Coach(1, 0);
    scene.addItem(coach);
    scene.addItem(new Loco(0));
    // Construction shows the reading status, and finishEditing(true) shows the writing one; the
    // menu below supplies the three action texts.
    coach->finishEditing(true);
    // An empty choice closes the menu unchosen, so only the lookups of the action texts matter
    // here.
    answerContextMenu(scene, QPointF(100, 10), QString());
    QCoreApplication::removeTranslator(&translator);

    for (const char *key : {"TrainFormation|Reading...", "TrainFormation|Writing...", "Loco|Loco",
                            "Coach|Edit ID", "Coach|Write ID", "Coach|Read CVs"})
        QVERIFY2(translator.asked.contains(QString::fromUtf8(key)), key);
}

void TestCarItems::contextMenu_data()
{
    QTest::addColumn<QString>("shown"); // what the label shows: a text ID or "reading", "writing", "failed"
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("readRequests");
    QTest::addColumn<QString>("committed"); // null: nothing committed
    QTest::addColumn<bool>("editing");

    // A point in the upper part of the body; overLabel checks that the label lying above the body
    // does not stop the menu.
    const QPointF windows(100, 15);
    const QPointF overLabel(100, 42);  // the label lies over the lower half of the body
    QTest::newRow("read CVs") << "reading" << windows << "Read CVs" << 1 << QString() << false;
    QTest::newRow("read CVs over the label") << "reading" << overLabel << "Read CVs" << 1 << QString() << false;
    QTest::newRow("write ID") << "Speisewagen" << windows << "Write ID" << 0 << "Speisewagen" << false;
    QTest::newRow("edit ID") << "reading" << overLabel << "Edit ID" << 0 << QString() << true;
    QTest::newRow("nothing chosen") << "Speisewagen" << windows << "" << 0 << QString() << false;
    // A status text is no text ID: it is never written into the coach.
    QTest::newRow("write ID while reading") << "reading" << windows << "Write ID" << 0 << QString() << false;
    QTest::newRow("write ID while writing") << "writing" << windows << "Write ID" << 0 << QString() << false;
    QTest::newRow("write ID after a failed read") << "failed" << windows << "Write ID" << 0 << QString() << false;
}

void TestCarItems::contextMenu()
{
    QFETCH(QString, shown);
    QFETCH(QPointF, at);
    QFETCH(QString, choice);
    QFETCH(int, readRequests);
    QFETCH(QString, committed);
    QFETCH(bool, editing);

    TrainGraphicsScene scene;
    auto *coach = new Coach(2, 0);
    scene.addItem(coach);
    activateScene(scene);
    // txtId differs from what some rows show, so the "edit ID" row can prove that editing starts
    // from txtId, not from the label.
    coach->txtId = QStringLiteral("Gepäck");
    // Each row's label state is set up: the writing status through finishEditing(true), a failure
    // through showStatus, a text ID through showTxtId. "reading" is the state a new coach starts
    // in.
    if (shown == "writing")
        coach->finishEditing(true);
    else if (shown == "failed")
        coach->showStatus("Error!");
    else if (shown != "reading")
        coach->showTxtId(shown);
    const QString before = labelText(*coach);
    QSignalSpy reads(coach, &TrainCar::readCvRequested);
    QSignalSpy written(coach, &TrainCar::txtIdChanged);
    QSignalSpy selected(coach, &TrainCar::itemSelected);

    QStringList disabled;
    const QStringList offered = answerContextMenu(scene, at, choice, &disabled);

    // The same three actions are offered in the same order whatever the label shows; only their
    // enabled state changes.
    QCOMPARE(offered, (QStringList{"Edit ID", "Write ID", "Read CVs"}));
    const bool status = shown == "reading" || shown == "writing" || shown == "failed";
    // "Write ID" is disabled exactly when the label shows a status rather than a text ID.
    QCOMPARE(disabled, status ? QStringList{"Write ID"} : QStringList());
    QCOMPARE(reads.count(), readRequests);
    if (readRequests)
        QCOMPARE(reads.at(0).at(0).toUInt(), 2u);
    QCOMPARE(written.count(), committed.isNull() ? 0 : 1);
    if (!committed.isNull()) {
        QCOMPARE(written.at(0).at(1).toString(), committed);
        QCOMPARE(labelText(*coach), QStringLiteral("Writing..."));
    } else if (!editing) {
        QCOMPARE(labelText(*coach), before);
    }
    // Opening the menu never selects the car, even on the "read CVs" rows.
    QCOMPARE(selected.count(), 0);
    // Only "Edit ID" leaves the label in edit mode, with the text ID selected and focused for
    // typing.
    QCOMPARE(coach->label->textInteractionFlags() == Qt::TextEditorInteraction, editing);
    if (editing) {
        QCOMPARE(labelText(*coach), QStringLiteral("Gepäck"));
        QCOMPARE(coach->label->textCursor().selectedText(), QStringLiteral("Gepäck"));
        QCOMPARE(scene.focusItem(), coach->label);
    }
}

void TestCarItems::writeIdOnlyForAWholeTextId_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("readAtOpen");   // a read of the coach's text ID queued or running
    QTest::addColumn<bool>("readAtChoice"); // the same when "Write ID" is chosen
    QTest::addColumn<QStringList>("disabled");
    QTest::addColumn<QString>("committed"); // null: nothing written

    const QStringList both{"Edit ID", "Write ID"};
    const QStringList write{"Write ID"};
    QTest::newRow("reading") << "reading" << true << true << both << QString();
    QTest::newRow("partly read") << "partly read" << true << true << both << QString();
    // Only a text ID read to its end is written: "Salonwagen12" is 12 bytes. "partly read" shows
    // only "Sa" while a read is still pending.
    QTest::newRow("read") << "read" << false << false << QStringList() << "Salonwagen12";
    QTest::newRow("read, another read queued") << "read" << true << true << both << QString();
    // The read begins after the menu opened: "Write ID" was enabled, but the choice itself is
    // refused, so nothing is written.
    QTest::newRow("read, a read begins while the menu is open") << "read" << false << true << QStringList() << QString();
    QTest::newRow("edited") << "edited" << false << false << QStringList() << "Bar 2";
    QTest::newRow("edited, a read queued") << "edited" << true << true << both << QString();
    QTest::newRow("writing") << "writing" << false << false << write << QString();
    QTest::newRow("error") << "error" << false << false << write << QString();
}

// What the label holds decides whether "Write ID" is offered: the coach's text ID read to its
// end, or the user's own edit, and never while that coach's text ID is being read.
void TestCarItems::writeIdOnlyForAWholeTextId()
{
    QFETCH(QString, state);
    QFETCH(bool, readAtOpen);
    QFETCH(bool, readAtChoice);
    QFETCH(QStringList, disabled);
    QFETCH(QString, committed);

    TrainGraphicsScene scene;
    auto *coach = new Coach(1, 0);
    scene.addItem(coach);
    activateScene(scene);
    bool reading = false;
    // The coach asks this callable whether a read of its text ID is queued or running; the lambda
    // lets the test change that answer at any moment.
    coach->txtIdReadPending = [&reading] { return reading; };
    // Sets both the stored text ID and the label, the way a finished or partial read leaves them.
    const auto shown = [coach](const QString &text) {
        coach->txtId = text;
        coach->showTxtId(text);
    };
    if (state == "partly read") {
        shown("Sa");
    } else if (state == "read") {
        shown("Salonwagen12");
    } else if (state == "edited") {
        shown("Salonwagen12");
        coach->startEditing();
        // Typing replaces the selected "Salonwagen12", so the label holds the user's own edit "Bar
        // 2".
        typeText(scene, "Bar 2");
    } else if (state == "writing") {
        shown("Salonwagen12");
        coach->finishEditing(true);
    } else if (state == "error") {
        coach->showStatus("Error!");
    }
    const QString before = labelText(*coach);
    // Set only after the setup, so none of the setup calls see a read pending.
    reading = readAtOpen;
    QSignalSpy written(coach, &TrainCar::txtIdChanged);

    // Runs inside the menu's own loop, before the choice is made.
    QTimer::singleShot(0, [&] { reading = readAtChoice; });
    QStringList offeredDisabled;
    answerContextMenu(scene, QPointF(100, 15), "Write ID", &offeredDisabled);

    // Both edit actions are disabled while a read is pending; only "Write ID" is disabled for a
    // status.
    QCOMPARE(offeredDisabled, disabled);
    QCOMPARE(written.count(), committed.isNull() ? 0 : 1);
    if (committed.isNull()) {
        QCOMPARE(labelText(*coach), before);
    } else {
        QCOMPARE(written.at(0).at(1).toString(), committed);
        QCOMPARE(labelText(*coach), QStringLiteral("Writing..."));
    }

    // Return in an edit commits nothing either while the text ID is being read.
    if (state == "edited" && readAtChoice) {
        sendKey(scene, Qt::Key_Return);
        QCOMPARE(written.count(), 0);
        QCOMPARE(labelText(*coach), QStringLiteral("Bar 2"));
    }
}

void TestCarItems::locoOffersNoContextMenu()
{
    TrainGraphicsScene scene;
    scene.addItem(new Loco(0));
    // No popup opens over either part of the loco, so answerContextMenu finds no menu and returns
    // an empty list.
    QVERIFY(answerContextMenu(scene, QPointF(100, 15), QString()).isEmpty());
    QVERIFY(answerContextMenu(scene, QPointF(100, 42), QString()).isEmpty());
}

void TestCarItems::presses_data()
{
    QTest::addColumn<bool>("onLoco");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("selections");
    QTest::newRow("left on the windows") << false << QPointF(100, 15) << int(Qt::LeftButton) << 1;
    QTest::newRow("left on the label") << false << QPointF(100, 42) << int(Qt::LeftButton) << 1;
    QTest::newRow("right") << false << QPointF(100, 15) << int(Qt::RightButton) << 0;
    QTest::newRow("middle") << false << QPointF(100, 15) << int(Qt::MiddleButton) << 0;
    QTest::newRow("left on the loco") << true << QPointF(100, 15) << int(Qt::LeftButton) << 0;
}

void TestCarItems::presses()
{
    QFETCH(bool, onLoco);
    QFETCH(QPointF, at);
    QFETCH(int, button);
    QFETCH(int, selections);

    TrainGraphicsScene scene;
    // The coach gets id 5 so the emitted id can be checked; the loco is id 0 and is never expected
    // to emit.
    TrainCar *car = onLoco ? static_cast<TrainCar *>(new Loco(0)) : new Coach(5, 0);
    scene.addItem(car);
    QSignalSpy selected(car, &TrainCar::itemSelected);

    QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
    press.setScenePos(at);
    press.setButton(Qt::MouseButton(button));
    // Both the pressed button and the set of held buttons are set, as a real press would carry
    // them.
    press.setButtons(Qt::MouseButton(button));
    QCoreApplication::sendEvent(&scene, &press);

    QCOMPARE(selected.count(), selections);
    if (selections)
        QCOMPARE(selected.at(0).at(0).toUInt(), 5u);
    // A press the car accepts makes it the scene's mouse grabber, so grabbing must go with
    // selecting: only a left press on a coach does both.
    QCOMPARE(scene.mouseGrabberItem() == car, selections > 0);
}

namespace {
// A pixel counts as dark when its HSL lightness, 0 to 255, is under 120.
bool isDark(QColor c)
{
    return c.lightness() < 120;
}
bool isWhite(QColor c)
{
    return c.red() > 240 && c.green() > 240 && c.blue() > 240;
}
// A strong red with little green or blue, matching the cross that statusMark looks for.
bool isRed(QColor c)
{
    return c.red() > 170 && c.green() < 110 && c.blue() < 110;
}
}

void TestCarItems::endMark_data()
{
    QTest::addColumn<int>("endMark");
    QTest::addColumn<bool>("left");
    QTest::addColumn<bool>("right");
    QTest::newRow("-3") << -3 << true << false;
    QTest::newRow("0") << 0 << false << false;
    QTest::newRow("4") << 4 << false << true;
}

// The second constructor argument sets the end mark: negative draws it at the left end, positive
// at the right, and zero draws none.
void TestCarItems::endMark()
{
    QFETCH(int, endMark);
    QFETCH(bool, left);
    QFETCH(bool, right);
    Coach coach(1, endMark);
    const QImage image = paintItem(coach);
    // Outside the body outline: x 2 to 3 at the left, 196 to 197 at the right, y 50 to 51.
    QCOMPARE(countPixels(image, QRect(2, 50, 2, 2), isDark) > 0, left);
    QCOMPARE(countPixels(image, QRect(196, 50, 2, 2), isDark) > 0, right);
    // For every end mark, a strip to the left of the car, x -10 to -1 and y 53 to 72, stays free
    // of dark pixels.
    QCOMPARE(countPixels(image, QRect(-10, 53, 10, 20), isDark), 0);
}

void TestCarItems::firmwareText_data()
{
    QTest::addColumn<int>("fwVersion");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("none") << 0 << false;
    QTest::newRow("1.0") << 10 << true;
    QTest::newRow("12.3") << 123 << true;
}

// Version 0 means no firmware version, and no text is drawn; any other value draws its text under
// the body.
void TestCarItems::firmwareText()
{
    QFETCH(int, fwVersion);
    QFETCH(bool, drawn);
    Coach coach(1, 0);
    coach.fwVersion = fwVersion;
    const QImage image = paintItem(coach);
    // Between the inner wheels, under the body.
    QCOMPARE(countPixels(image, QRect(64, 52, 72, 12), isDark) > 0, drawn);
}

void TestCarItems::statusMark_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<bool>("cross");
    QTest::addColumn<bool>("tick");
    QTest::newRow("missing") << false << false << true << false;
    QTest::newRow("missing, configured") << false << true << true << false;
    QTest::newRow("present") << true << false << false << false;
    QTest::newRow("configured") << true << true << false << true;
}

void TestCarItems::statusMark()
{
    QFETCH(bool, present);
    QFETCH(bool, configured);
    QFETCH(bool, cross);
    QFETCH(bool, tick);
    Coach coach(1, 0);
    // The shimmer is stopped and its offset fixed at the end value, so the painted image does not
    // depend on how far the animation has run.
    coach.offsetAnimation->stop();
    coach.setProperty("offset", 1.5);
    coach.present = present;
    coach.configured = configured;
    const QImage image = paintItem(coach);
    // Over the last window, clear of the line the label's text runs in, so that both read.
    const QRect lastWindow(160, 0, 35, 31);
    const QRect labelLine(5, 31, 190, 19);
    // A mark needs more than 20 matching pixels. A missing car gets a red cross whether configured
    // or not, and only a present, configured car gets a white tick.
    QCOMPARE(countPixels(image, lastWindow, isRed) > 20, cross);
    QCOMPARE(countPixels(image, lastWindow, isWhite) > 20, tick);
    // Neither mark may reach the label's line, for any of the four states.
    QCOMPARE(countPixels(image, labelLine, isRed), 0);
    QCOMPARE(countPixels(image, labelLine, isWhite), 0);
}

void TestCarItems::moveAnimationRisesAndLands()
{
    Coach coach(1, 0);
    coach.setPos(400, 0);
    // The move animation is returned without a parent, so the test owns it through unique_ptr.
    std::unique_ptr<QPropertyAnimation> move(coach.createMoveAnimation(QPointF(0, 0)));
    QVERIFY(!move->parent());
    QCOMPARE(move->targetObject(), &coach);
    QCOMPARE(move->propertyName(), QByteArray("animationProgress"));
    QCOMPARE(move->duration(), 3000);
    QCOMPARE(move->easingCurve().type(), QEasingCurve::InOutQuad);
    QCOMPARE(move->startValue().toDouble(), 0.0);
    QCOMPARE(move->endValue().toDouble(), 1.0);

    // Halfway from (400, 0) to (0, 0), x is at the midpoint, 200, and the car has risen more than
    // 30 units above its path.
    coach.setProperty("animationProgress", 0.5);
    QCOMPARE(coach.pos().x(), 200.0);
    QVERIFY(coach.pos().y() < -30);
    // The test also checks that reading animationProgress back gives 0.0, whatever value was just
    // written.
    QCOMPARE(coach.property("animationProgress").toDouble(), 0.0);
    // At progress 1.0 the car has landed exactly on the target.
    coach.setProperty("animationProgress", 1.0);
    QCOMPARE(coach.pos(), QPointF(0, 0));
}

void TestCarItems::bothKindsPaint()
{
    Coach coach(1, 1);
    coach.fwVersion = 23;
    coach.configured = true;
    Loco loco(0);
    const QImage coachImage = paintItem(coach);
    const QImage locoImage = paintItem(loco);
    const auto bodyColour = [](QColor want) {
        return [want](QColor c) { return c == want; };
    };
    // The coach body is painted in its green over a band below the windows, x 5 to 194 and y 40 to
    // 47.
    QVERIFY(countPixels(coachImage, QRect(5, 40, 190, 8), bodyColour(QColor(45, 132, 68))) > 500);
    QVERIFY(countPixels(locoImage, QRect(5, 5, 190, 40), bodyColour(QColor(170, 41, 36))) > 5000);
    QCOMPARE(countPixels(locoImage, QRect(64, 52, 72, 12), isDark), 0);  // no firmware text
    // The band x 10 to 189, y 8 to 25 is body red in every one of its 180 × 18 pixels, so the loco
    // paints no windows and no status mark there.
    QCOMPARE(countPixels(locoImage, QRect(10, 8, 180, 18), bodyColour(QColor(170, 41, 36))),
             180 * 18);  // no windows, no mark
}

// QTEST_MAIN builds the application object; the popup menus used by answerContextMenu need it to
// be a QApplication, which QTEST_MAIN provides when Qt Widgets is in use.
QTEST_MAIN(TestCarItems)
#include "tst_caritems.moc"
