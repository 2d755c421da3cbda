/*
 * Checks the train scene, the graphics view and the table widget through their public behaviour
 * and a few Qt events sent by hand. The scene tests cover its growing scene rect and the logging
 * done by its event filter. The view tests send synthetic wheel events to a shown or hidden view
 * and read back its transform. The table tests fill a seven-column tree, show it, and drive double
 * clicks, key presses and direct edit requests to see which cells open an editor. ProbedTreeWidget
 * exposes the protected edit state, and the table tests call fillTable before reading any cell
 * geometry.
 */
#include "device/messagelog.h"

#include "selectiveedittreewidget.h"
#include "traingraphicsscene.h"
#include "traingraphicsview.h"

#include <QFocusEvent>
#include <QGraphicsRectItem>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>
#include <QWheelEvent>

namespace {

// How long a test waits for what must come; only a failure waits this long.
constexpr int kWaitMs = 30000;
// The table's edit state is protected; the tests read it here.
class ProbedTreeWidget : public SelectiveEditTreeWidget
{
public:
    using SelectiveEditTreeWidget::SelectiveEditTreeWidget;
    // True only while an editor is open, so a refused edit request leaves it false.
    bool editing() const { return state() == QAbstractItemView::EditingState; }
};
}

// Slots run in declaration order, and each slot with a _data companion runs once per row that
// companion adds, reading the row with QFETCH.
class TestSceneViewTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void sceneRectGrowsAndNeverShrinks();
    void focusOutIsLoggedOnce_data();
    void focusOutIsLoggedOnce();
    void viewSetUp();
    void wheelZooms_data();
    void wheelZooms();
    void wheelNotchesUndoEachOther();
    void zoomKeepsThePointUnderThePointer();

    void tableSetUp();
    void doubleClickEditsColumnOneOnly_data();
    void doubleClickEditsColumnOneOnly();
    void editKeyOpensColumnOneTypingDoesNot_data();
    void editKeyOpensColumnOneTypingDoesNot();
    void columnOneIsTheModelColumn();
    void directEditRequestsObeyTheRule();

private:
    static void doubleClick(QWidget *viewport, QPoint at);
    void fillTable(ProbedTreeWidget &tree, bool editable);
};

void TestSceneViewTable::initTestCase()
{
    // Test mode points QStandardPaths at test locations, so anything the code under test stores
    // stays out of the user's own files.
    QStandardPaths::setTestModeEnabled(true);
}

// Deleting an item must not shrink the rect: the union of (0,0,200,70) and (-400,0,200,70) gives
// (-400,0,600,70), and removing the first rect leaves that width unchanged.
void TestSceneViewTable::sceneRectGrowsAndNeverShrinks()
{
    TrainGraphicsScene scene;
    auto *item = scene.addRect(0, 0, 200, 70, Qt::NoPen);
    QCOMPARE(scene.sceneRect(), QRectF(0, 0, 200, 70));
    scene.addRect(-400, 0, 200, 70, Qt::NoPen);
    QCOMPARE(scene.sceneRect(), QRectF(-400, 0, 600, 70));
    delete item;
    QCOMPARE(scene.sceneRect(), QRectF(-400, 0, 600, 70));
}

// Only a FocusOut event may add a log line, and exactly one; the other event types must log
// nothing.
void TestSceneViewTable::focusOutIsLoggedOnce_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("lines");
    QTest::newRow("focus out") << int(QEvent::FocusOut) << 1;
    QTest::newRow("focus in") << int(QEvent::FocusIn) << 0;
    QTest::newRow("key press") << int(QEvent::KeyPress) << 0;
}

void TestSceneViewTable::focusOutIsLoggedOnce()
{
    QFETCH(int, type);
    QFETCH(int, lines);
    TrainGraphicsScene scene;
    QObject watched;
    QScopedPointer<QEvent> event;
    if (type == QEvent::KeyPress)
        event.reset(new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
    else
        event.reset(new QFocusEvent(QEvent::Type(type)));

    MessageLog log;
    // Calling through a QObject reference reaches the scene's override by virtual dispatch,
    // whatever its access in the derived class.
    QObject &asFilter = scene;
    // The filter must let every one of these events through, so it returns false.
    const bool filtered = asFilter.eventFilter(&watched, event.get());
    QVERIFY(!filtered);
    QCOMPARE(log.count(QStringLiteral("Text po ukončení editace")), lines);
    // Comparing the total line count as well makes sure a focus-out writes no second, different
    // line.
    QCOMPARE(log.lines().size(), lines);
}

void TestSceneViewTable::viewSetUp()
{
    TrainGraphicsView view;
    QCOMPARE(view.transformationAnchor(), QGraphicsView::AnchorUnderMouse);
    QVERIFY(view.viewport()->hasMouseTracking());
    QCOMPARE(view.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(view.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // The meta-object still reports QGraphicsView, so the view class declares no Q_OBJECT of its
    // own.
    QCOMPARE(QByteArray(view.metaObject()->className()), QByteArray("QGraphicsView"));
}

// Each wheel event zooms by exactly one step of 1.15, whatever its size: 240 counts the same as
// 120 or 8, and a y delta of zero, as in the horizontal row, zooms out like a negative one.
void TestSceneViewTable::wheelZooms_data()
{
    QTest::addColumn<QPoint>("angleDelta");
    QTest::addColumn<double>("factor");
    QTest::newRow("notch up") << QPoint(0, 120) << 1.15;
    QTest::newRow("notch down") << QPoint(0, -120) << 1 / 1.15;
    QTest::newRow("two notches at once count once") << QPoint(0, 240) << 1.15;
    QTest::newRow("fine step up") << QPoint(0, 8) << 1.15;
    QTest::newRow("horizontal only zooms out") << QPoint(120, 0) << 1 / 1.15;
}

void TestSceneViewTable::wheelZooms()
{
    QFETCH(QPoint, angleDelta);
    QFETCH(double, factor);
    TrainGraphicsScene scene;
    scene.addRect(-2000, -2000, 4000, 4000);
    TrainGraphicsView view;
    view.setScene(&scene);
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    const QPointF at(150, 100);
    QWheelEvent wheel(at, view.viewport()->mapToGlobal(at), QPoint(), angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Cleared first, so that isAccepted afterwards can only mean the view accepted the wheel.
    wheel.setAccepted(false);
    QCoreApplication::sendEvent(view.viewport(), &wheel);

    QVERIFY(wheel.isAccepted());
    // Starting from the identity transform, one step leaves both scale entries at the factor, so
    // the zoom is uniform.
    QVERIFY(qFuzzyCompare(view.transform().m11(), factor));
    QVERIFY(qFuzzyCompare(view.transform().m22(), factor));
}

// Two steps in and two out must return to scale 1, since 1.15 * 1.15 / 1.15 / 1.15 is 1 within
// qFuzzyCompare; the view does not need to be shown for the wheel to act.
void TestSceneViewTable::wheelNotchesUndoEachOther()
{
    TrainGraphicsScene scene;
    scene.addRect(0, 0, 1000, 100);
    TrainGraphicsView view;
    view.setScene(&scene);
    const QPointF at(20, 20);
    for (int dy : {120, 120, -120, -120}) {
        QWheelEvent wheel(at, at, QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.viewport(), &wheel);
    }
    QVERIFY(qFuzzyCompare(view.transform().m11(), 1.0));
    QVERIFY(qFuzzyCompare(view.transform().m22(), 1.0));
}

void TestSceneViewTable::zoomKeepsThePointUnderThePointer()
{
    TrainGraphicsScene scene;
    scene.addRect(-2000, -1000, 4000, 2000, Qt::NoPen);
    TrainGraphicsView view;
    view.setScene(&scene);
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QPoint pointer(60, 50);  // well away from the middle, so a centred zoom would move it
    // AnchorUnderMouse zooms around the last mouse position the view has seen, so the pointer is
    // moved there first and the test waits until the view reports the mouse over it.
    QTest::mouseMove(view.viewport(), pointer);
    QTRY_VERIFY_WITH_TIMEOUT(view.underMouse(), kWaitMs);
    const QPointF before = view.mapToScene(pointer);

    QWheelEvent wheel(QPointF(pointer), view.viewport()->mapToGlobal(QPointF(pointer)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.viewport(), &wheel);

    const QPointF after = view.mapToScene(pointer);
    // Allows 2 scene units of drift for rounding after the 1.15 scale.
    QVERIFY2(QLineF(before, after).length() < 2.0,
             qPrintable(QStringLiteral("(%1, %2) moved to (%3, %4)")
                            .arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
}

void TestSceneViewTable::tableSetUp()
{
    SelectiveEditTreeWidget tree;
    // AnyKeyPressed is absent, so typing into a cell does not open an editor; the column rule is
    // tested separately.
    QCOMPARE(tree.editTriggers(), QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
}

// A press, a release and the second press that the platform reports as a double click.
void TestSceneViewTable::doubleClick(QWidget *viewport, QPoint at)
{
    const QPointF global = viewport->mapToGlobal(QPointF(at));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        // Release events carry no held button; the press and the double click carry the left one.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(at), global, Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    }
}

// Fills four rows of seven columns with the text row * 10 + column, so row 2, column 3 reads "23".
// When editable is set, every item gets ItemIsEditable, which QTreeWidgetItem lacks by default.
// The widget is shown and exposed so that visualRect returns real cell geometry and events reach
// the viewport.
void TestSceneViewTable::fillTable(ProbedTreeWidget &tree, bool editable)
{
    tree.setColumnCount(7);
    for (int row = 0; row < 4; ++row) {
        auto *item = new QTreeWidgetItem(&tree);
        for (int column = 0; column < 7; ++column)
            item->setText(column, QString::number(row * 10 + column));
        if (editable)
            item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    tree.resize(700, 300);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
}

// Only model column 1 of an editable item may open on a double click; column 0, later columns and
// a non-editable column 1 stay closed.
void TestSceneViewTable::doubleClickEditsColumnOneOnly_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("opens");
    QTest::newRow("column 0") << 0 << true << false;
    QTest::newRow("column 1") << 1 << true << true;
    QTest::newRow("column 1, not editable") << 1 << false << false;
    QTest::newRow("column 2") << 2 << true << false;
    QTest::newRow("column 6") << 6 << true << false;
}

void TestSceneViewTable::doubleClickEditsColumnOneOnly()
{
    QFETCH(int, column);
    QFETCH(bool, editable);
    QFETCH(bool, opens);
    ProbedTreeWidget tree;
    fillTable(tree, editable);
    const QRect cell = tree.visualRect(tree.model()->index(2, column));
    QVERIFY(cell.isValid());
    doubleClick(tree.viewport(), cell.center());
    QCOMPARE(tree.editing(), opens);
    // The default delegate's editor for text is a QLineEdit on the viewport, so its presence
    // confirms the edit state from the widget side.
    QCOMPARE(tree.viewport()->findChild<QLineEdit *>() != nullptr, opens);
}

// The edit key opens only column 1, and a digit opens no cell because typing is not an edit
// trigger.
void TestSceneViewTable::editKeyOpensColumnOneTypingDoesNot_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("opens");
    QTest::newRow("F2 on column 1") << 1 << int(Qt::Key_F2) << true;
    QTest::newRow("F2 on column 0") << 0 << int(Qt::Key_F2) << false;
    QTest::newRow("F2 on column 3") << 3 << int(Qt::Key_F2) << false;
    QTest::newRow("digit on column 1") << 1 << int(Qt::Key_5) << false;
}

void TestSceneViewTable::editKeyOpensColumnOneTypingDoesNot()
{
    QFETCH(int, column);
    QFETCH(int, key);
    QFETCH(bool, opens);
    ProbedTreeWidget tree;
    fillTable(tree, true);
    // The current cell is set on row 1 because the edit key acts on the current index.
    tree.setCurrentIndex(tree.model()->index(1, column));
    QTest::keyClick(&tree, Qt::Key(key));
    QCOMPARE(tree.editing(), opens);
}

// The rule follows the model column, not the shown position. After sections 1 and 4 are swapped,
// the cell shown second belongs to model column 4 and stays closed, while model column 1, now
// shown fifth, opens.
void TestSceneViewTable::columnOneIsTheModelColumn()
{
    ProbedTreeWidget tree;
    fillTable(tree, true);
    tree.header()->swapSections(1, 4);  // model column 4 now shows where column 1 was
    const QRect shownSecond = tree.visualRect(tree.model()->index(0, 4));
    doubleClick(tree.viewport(), shownSecond.center());
    QVERIFY(!tree.editing());
    const QRect modelColumnOne = tree.visualRect(tree.model()->index(0, 1));
    doubleClick(tree.viewport(), modelColumnOne.center());
    QVERIFY(tree.editing());
}

// Programmatic edit requests obey the same column rule as user triggers: column 2 is refused and
// column 1 opens.
void TestSceneViewTable::directEditRequestsObeyTheRule()
{
    ProbedTreeWidget tree;
    fillTable(tree, true);
    // The refused editItem makes the view print this warning; ignoreMessage expects it, and the
    // test fails if the warning is not printed.
    QTest::ignoreMessage(QtWarningMsg, "edit: editing failed");
    tree.editItem(tree.topLevelItem(3), 2);
    QVERIFY(!tree.editing());
    tree.editItem(tree.topLevelItem(3), 1);
    QVERIFY(tree.editing());
}

// Creates the application object the widget tests need and runs every slot; the moc include
// supplies the meta-object for the class declared in this file.
QTEST_MAIN(TestSceneViewTable)
#include "tst_sceneviewtable.moc"
