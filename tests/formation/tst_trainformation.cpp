/*
 * Tests the train formation model. It covers how locos and coaches are laid out in a row in a
 * graphics scene, how moving the loco to the other end mirrors the row with an animation, and how
 * the magnet item sweeps along the row. build always sets the loco end first, then adds the loco
 * as car 0 and coaches 1 to n, so cars.at(i) is the car with id i; positions reads back the scene
 * positions in that order. Setter tests address cars by index and expect out-of-range indices to
 * be ignored. The magnet tests drive AnimatedMagnet's progress, opacity and duration both through
 * a formation and on a bare instance.
 */
#include "formationtesting.h"

#include "animatedmagnet.h"
#include "coach.h"
#include "loco.h"
#include "trainformation.h"
#include "traingraphicsscene.h"

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// How long a test waits for what must come; only a failure waits this long.
constexpr int kWaitMs = 30000;

using Points = QList<QPointF>;

// Every slot builds its own scene and formation, so no state carries over from one slot to the
// next.
class TestTrainFormation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void placement_data();
    void placement();
    void sameLocoPositionDoesNothing();
    void locoPositionMirrorsTheRow_data();
    void locoPositionMirrorsTheRow();
    void locoPositionOnEmptyFormationIsRecorded();
    void clearDuringMoveIsSafe();
    void clearRemovesEverything();
    void sceneRectFollowsTheRow_data();
    void sceneRectFollowsTheRow();
    void coachBeforeAnyLocoIsPlacedWithoutMagnet();

    void setters_data();
    void setters();
    void sameConfiguredValueRequestsNoRepaint();
    void setAllConfiguredIncludesTheLoco();
    void txtId_data();
    void txtId();
    void txtIdEndsTheShimmer();
    void allPresent_data();
    void allPresent();

    void magnetShape();
    void magnetOpacity_data();
    void magnetOpacity();
    void magnetDuration_data();
    void magnetDuration();
    void magnetCyclesAndTakesOverPendingEnd();
    void geometryChangeRestartsSweep();
    void stoppedMagnetStaysHiddenUntilRebuilt();
    void magnetPaints();

private:
    static void build(TrainFormation &formation, QGraphicsScene &scene, int locoPosition, int coaches)
    {
        // setLocoPosition comes first so that every car is placed for the chosen end as it is
        // added; each coach's second argument is its id, which the placement test reads back as
        // endMark.
        formation.setLocoPosition(locoPosition);
        formation.addCar(0, 0, &scene);
        for (int id = 1; id <= coaches; ++id)
            formation.addCar(id, id, &scene);
    }
    static Points positions(const TrainFormation &formation)
    {
        Points result;
        for (const TrainCar *car : formation.cars)
            result << car->pos();
        return result;
    }
};

void TestTrainFormation::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

// Cars are 200 wide. With the loco on the left (0), the loco sits at x 0 and the coaches follow at
// 200, 400 and so on; on the right (1), it sits at -200 and the coaches go to -400, -600. The
// sweep runs at y -20 from the loco's outer end to 200 past the free end, and its time is distance
// / speed: for one coach on the left, 600 units at 200 per second give 3000 ms.
void TestTrainFormation::placement_data()
{
    QTest::addColumn<int>("locoPosition");
    QTest::addColumn<int>("coaches");
    QTest::addColumn<Points>("cars");
    QTest::addColumn<double>("leftX");
    QTest::addColumn<double>("rightX");
    QTest::addColumn<QPointF>("sweepStart");
    QTest::addColumn<QPointF>("sweepEnd");
    QTest::addColumn<int>("sweepMs");

    QTest::newRow("loco left") << 0 << 0 << Points{{0, 0}} << 0.0 << 200.0
                               << QPointF(0, -20) << QPointF(400, -20) << 2000;
    QTest::newRow("loco right") << 1 << 0 << Points{{-200, 0}} << -200.0 << 0.0
                                << QPointF(0, -20) << QPointF(-400, -20) << 2000;
    QTest::newRow("loco left, one coach") << 0 << 1 << Points{{0, 0}, {200, 0}} << 0.0 << 400.0
                                          << QPointF(0, -20) << QPointF(600, -20) << 3000;
    QTest::newRow("loco right, one coach") << 1 << 1 << Points{{-200, 0}, {-400, 0}} << -400.0 << 0.0
                                           << QPointF(0, -20) << QPointF(-600, -20) << 3000;
    QTest::newRow("loco left, three coaches")
        << 0 << 3 << Points{{0, 0}, {200, 0}, {400, 0}, {600, 0}} << 0.0 << 800.0
        << QPointF(0, -20) << QPointF(1000, -20) << 5000;
}

void TestTrainFormation::placement()
{
    QFETCH(int, locoPosition);
    QFETCH(int, coaches);
    QFETCH(Points, cars);
    QFETCH(double, leftX);
    QFETCH(double, rightX);
    QFETCH(QPointF, sweepStart);
    QFETCH(QPointF, sweepEnd);
    QFETCH(int, sweepMs);

    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, locoPosition, coaches);

    QCOMPARE(positions(formation), cars);
    QVERIFY(qobject_cast<Loco *>(formation.cars.first()));
    for (int id = 1; id <= coaches; ++id) {
        QVERIFY(qobject_cast<Coach *>(formation.cars.at(id)));
        // Each coach's id and end mark both equal its index, as build passes them.
        QCOMPARE(formation.cars.at(id)->id, id);
        QCOMPARE(formation.cars.at(id)->endMark, id);
    }
    QCOMPARE(formation.leftX, leftX);
    QCOMPARE(formation.rightX, rightX);
    QVERIFY(formation.magnet);
    QCOMPARE(formation.magnet->scene(), &scene);
    QCOMPARE(formation.magnet->startPos, sweepStart);
    QCOMPARE(formation.magnet->endPos, sweepEnd);
    // With no move pending, the end to take over after the cycle equals the current end.
    QCOMPARE(formation.magnet->pendingEndPos, sweepEnd);
    QCOMPARE(formation.magnet->speed, 200.0);
    QCOMPARE(formation.magnet->progressAnimation->duration(), sweepMs);
    for (TrainCar *car : formation.cars)
        QCOMPARE(car->scene(), &scene);
}

// Setting the same loco end again starts no move animation and leaves the cars and the sweep where
// they are.
void TestTrainFormation::sameLocoPositionDoesNothing()
{
    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, 0, 2);
    formation.setLocoPosition(0);
    QVERIFY(formation.findChildren<QParallelAnimationGroup *>().isEmpty());
    QCOMPARE(positions(formation), (Points{{0, 0}, {200, 0}, {400, 0}}));
    QCOMPARE(formation.magnet->startPos, QPointF(0, -20));
}

// Mirroring keeps the row's span. With two coaches on the left (cars at 0, 200 and 400, span 0 to
// 600), moving the loco right puts it at 400 and the coaches at 200 and 0. The sweep then starts
// at 600, the loco's outer end, and ends at -200, one car past the new free end.
void TestTrainFormation::locoPositionMirrorsTheRow_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<Points>("cars");
    QTest::addColumn<QPointF>("sweepStart");
    QTest::addColumn<QPointF>("sweepEnd");
    QTest::newRow("left to right") << 0 << 1 << Points{{400, 0}, {200, 0}, {0, 0}}
                                   << QPointF(600, -20) << QPointF(-200, -20);
    QTest::newRow("right to left") << 1 << 0 << Points{{-600, 0}, {-400, 0}, {-200, 0}}
                                   << QPointF(-600, -20) << QPointF(200, -20);
}

void TestTrainFormation::locoPositionMirrorsTheRow()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(Points, cars);
    QFETCH(QPointF, sweepStart);
    QFETCH(QPointF, sweepEnd);

    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, from, 2);
    const double leftX = formation.leftX;
    const double rightX = formation.rightX;
    formation.setLocoPosition(to);

    QCOMPARE(formation.locoPosition, to);
    QCOMPARE(formation.leftX, leftX);
    QCOMPARE(formation.rightX, rightX);
    QCOMPARE(formation.magnet->startPos, sweepStart);
    QCOMPARE(formation.magnet->endPos, sweepEnd);
    QCOMPARE(formation.magnet->pendingEndPos, sweepEnd);

    QParallelAnimationGroup *group = formation.findChildren<QParallelAnimationGroup *>().value(0);
    if (from != 0)  // the empty group of the first setLocoPosition may still be waiting for deletion
        group = formation.findChildren<QParallelAnimationGroup *>().last();
    QVERIFY(group);
    // One animation per car, lasting 3000 ms for this row.
    QCOMPARE(group->animationCount(), 3);
    QCOMPARE(group->duration(), 3000);
    group->setCurrentTime(1500);  // half way every car is lifted above the row
    for (TrainCar *car : formation.cars)
        QVERIFY(car->pos().y() < -30);
    // The cars land at their mirrored positions, and the finished group is deleted.
    QTRY_COMPARE_WITH_TIMEOUT(positions(formation), cars, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(formation.findChildren<QParallelAnimationGroup *>().isEmpty(), kWaitMs);

    // The next coach joins at the new free end.
    formation.addCar(3, 0, &scene);
    // With the loco on the right, the free end is on the left. So for left to right the new coach
    // goes to leftX - 200, which is -200; for right to left it goes to rightX, which is 0.
    QCOMPARE(formation.cars.last()->pos(), QPointF(to == 1 ? leftX - 200 : rightX, 0));
}

// With no cars, the new end is only stored and no magnet exists; the first car added afterwards
// already follows it and lands at -200.
void TestTrainFormation::locoPositionOnEmptyFormationIsRecorded()
{
    TrainGraphicsScene scene;
    TrainFormation formation;
    formation.setLocoPosition(1);
    QCOMPARE(formation.locoPosition, 1);
    QVERIFY(!formation.magnet);
    QTRY_VERIFY_WITH_TIMEOUT(formation.findChildren<QParallelAnimationGroup *>().isEmpty(), kWaitMs);
    formation.addCar(0, 0, &scene);
    QCOMPARE(formation.cars.first()->pos(), QPointF(-200, 0));
}

// Clearing 50 ms into the move and rebuilding must leave the new cars at their loco-right places,
// -200 and -400, once every animation group is gone.
void TestTrainFormation::clearDuringMoveIsSafe()
{
    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, 0, 2);
    formation.setLocoPosition(1);
    QTest::qWait(50);
    formation.clear(&scene);
    build(formation, scene, 1, 1);
    QTRY_VERIFY_WITH_TIMEOUT(formation.findChildren<QParallelAnimationGroup *>().isEmpty(), kWaitMs);
    QCOMPARE(positions(formation), (Points{{-200, 0}, {-400, 0}}));
}

void TestTrainFormation::clearRemovesEverything()
{
    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, 1, 2);
    formation.clear(&scene);
    QVERIFY(formation.cars.isEmpty());
    QVERIFY(!formation.magnet);
    QVERIFY(scene.items().isEmpty());
    QCOMPARE(formation.leftX, 0.0);
    QCOMPARE(formation.rightX, 0.0);
    // clear keeps the chosen loco end, so a rebuild lays out the same way.
    QCOMPARE(formation.locoPosition, 1);
    formation.startMagnet();  // no magnet: nothing to do
    formation.stopMagnet();
}

// Each row is a comma-separated script run step by step by sceneRectFollowsTheRow, with the scene
// rect expected at the end.
void TestTrainFormation::sceneRectFollowsTheRow_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QRectF>("rect");
    // Car bounds reach 2 units around each 200 and from y -2 to 72; the visible magnet's sweep
    // (y -20) reaches 42 beyond its ends and from y -32 to -8.
    QTest::newRow("loco and two coaches") << "build 2" << QRectF(-2, -2, 604, 74);
    QTest::newRow("sweeping") << "build 2,start" << QRectF(-42, -32, 884, 104);
    // Stopping the magnet takes its sweep out of the rect again, leaving only the car bounds.
    QTest::newRow("magnet stopped") << "build 2,start,stop" << QRectF(-2, -2, 604, 74);
    // After the move to the right, the old sweep end at 800 no longer counts: the rect reaches
    // from the new end, -200 less 42, to the new start, 600 plus 42, giving x -242 and width 884.
    QTest::newRow("loco moved to the right") << "build 2,start,right" << QRectF(-242, -32, 884, 104);
    QTest::newRow("moved and settled") << "build 2,start,right,settle,stop" << QRectF(-2, -2, 604, 74);
    // The rebuilt one-coach row spans 0 to 400 and sweeps to 600, so the rect runs from -42 to
    // 642; nothing of the four-coach row remains.
    QTest::newRow("rebuilt with fewer cars") << "build 4,start,stop,clear,build 1,start" << QRectF(-42, -32, 684, 104);
    // After clear, the rect collapses to the 2-unit margins around x 0, with the full car height.
    QTest::newRow("cleared") << "build 3,clear" << QRectF(-2, -2, 4, 74);
}

void TestTrainFormation::sceneRectFollowsTheRow()
{
    QFETCH(QString, steps);
    QFETCH(QRectF, rect);
    TrainGraphicsScene scene;
    TrainFormation formation;
    // Steps run in order on one formation, and build uses the formation's current loco end.
    for (const QString &step : steps.split(u',')) {
        if (step.startsWith("build "))
            build(formation, scene, formation.locoPosition, step.mid(6).toInt());
        else if (step == "start")
            formation.startMagnet();
        else if (step == "stop")
            formation.stopMagnet();
        else if (step == "clear")
            formation.clear(&scene);
        else if (step == "right")
            formation.setLocoPosition(1);
        else if (step == "settle") // the cars rise on their way and land again
            QTRY_COMPARE_WITH_TIMEOUT(formation.cars.first()->pos(), QPointF(400, 0), kWaitMs);
    }
    QCOMPARE(scene.sceneRect(), rect);
}

// A coach added before any loco gets no magnet; after the end change it settles at x 0, with the
// row's right edge at 200.
void TestTrainFormation::coachBeforeAnyLocoIsPlacedWithoutMagnet()
{
    TrainGraphicsScene scene;
    TrainFormation formation;
    formation.addCar(1, 1, &scene);
    formation.setLocoPosition(1);
    QTRY_COMPARE_WITH_TIMEOUT(formation.cars.first()->pos(), QPointF(0, 0), kWaitMs);
    QVERIFY(!formation.magnet);
    QCOMPARE(formation.rightX, 200.0);
}

// Indices are unsigned. With a loco and two coaches, 3 is one past the end and 4000000000 is
// beyond the int range; both must leave every car unchanged.
void TestTrainFormation::setters_data()
{
    QTest::addColumn<uint>("index");
    QTest::addColumn<bool>("changes");
    QTest::newRow("loco") << 0u << true;
    QTest::newRow("last coach") << 2u << true;
    QTest::newRow("past the end") << 3u << false;
    QTest::newRow("far past the end") << 4000000000u << false;
}

void TestTrainFormation::setters()
{
    QFETCH(uint, index);
    QFETCH(bool, changes);
    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, 0, 2);

    formation.setFwVersion(index, 23, true);
    formation.setConfigured(index, true);
    formation.setPresent(index, false);
    formation.setTxtId(index, QByteArray("Bar"));
    // Only the car at index changes; every other car keeps its defaults: version 0, not
    // configured, present, and no text.
    for (qsizetype i = 0; i < formation.cars.size(); ++i) {
        const TrainCar *car = formation.cars.at(i);
        const bool hit = changes && uint(i) == index;
        QCOMPARE(car->fwVersion, hit ? 23 : 0);
        QCOMPARE(car->configured, hit);
        QCOMPARE(car->present, !hit);
        QCOMPARE(car->txtId, hit ? QStringLiteral("Bar") : QString());
    }
    if (changes) {
        // With false as the last argument, the version goes back to 0 instead of being stored as
        // 23.
        formation.setFwVersion(index, 23, false);
        QCOMPARE(formation.cars.at(index)->fwVersion, 0);
    }
}

void TestTrainFormation::sameConfiguredValueRequestsNoRepaint()
{
    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, 0, 1);
    // The shimmer animations are stopped and pending events flushed before the spy starts, so only
    // the setters below can cause a changed signal.
    for (TrainCar *car : formation.cars)
        car->offsetAnimation->stop();
    QCoreApplication::processEvents();
    QSignalSpy changed(&scene, &QGraphicsScene::changed);

    // Both values equal the defaults already, so no repaint may be requested.
    formation.setConfigured(1, false);
    formation.setPresent(1, true);
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 0);

    formation.setConfigured(1, true);
    // QGraphicsScene emits changed from the event loop, so the test waits for it; the first region
    // must cover the coach whose state changed.
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, kWaitMs);
    const auto regions = changed.at(0).at(0).value<QList<QRectF>>();
    QVERIFY(!regions.isEmpty());
    QVERIFY(regions.first().intersects(formation.cars.at(1)->sceneBoundingRect()));
}

void TestTrainFormation::setAllConfiguredIncludesTheLoco()
{
    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, 0, 2);
    // Index 0, the loco, is set as well as the coaches.
    formation.setAllConfigured(true);
    for (const TrainCar *car : formation.cars)
        QVERIFY(car->configured);
    formation.setAllConfigured(false);
    for (const TrainCar *car : formation.cars)
        QVERIFY(!car->configured);
}

// Without text, the last stored txtId stays while the label shows an error. Bytes are decoded with
// fromLocal8Bit, and NUL padding after the text is dropped. The label is cut to its first 12
// characters, so "Speisewagen 12" appears as "Speisewagen ".
void TestTrainFormation::txtId_data()
{
    QTest::addColumn<bool>("hasText");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("txtId");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no text keeps the last") << false << QByteArray() << "Bistro" << "Error!";
    QTest::newRow("text") << true << QByteArray("Gep\xe4""ck") << QString::fromLocal8Bit("Gep\xe4""ck")
                          << QString::fromLocal8Bit("Gep\xe4""ck");
    QTest::newRow("written, NUL padded") << true << QByteArray("Bar 2\0\0\0\0\0\0\0", 12) << "Bar 2" << "Bar 2";
    QTest::newRow("empty") << true << QByteArray("") << "" << "";
    QTest::newRow("too long for the label") << true << QByteArray("Speisewagen 12") << "Speisewagen 12"
                                            << "Speisewagen ";
}

void TestTrainFormation::txtId()
{
    QFETCH(bool, hasText);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, txtId);
    QFETCH(QString, shown);
    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, 0, 3);
    // With three coaches, index 3 is the last coach.
    TrainCar *coach = formation.cars.at(3);
    // A prior value, so the no-text row can show that it is kept.
    coach->txtId = QStringLiteral("Bistro");

    QVERIFY(coach->showsStatus()); // "Reading..." until the text ID arrives
    formation.setTxtId(3, hasText ? std::optional<QByteArray>(bytes) : std::nullopt);
    QCOMPARE(coach->txtId, txtId);
    QCOMPARE(coach->label->toPlainText(), shown);
    // Only a text read from the coach may be written back by "Write ID".
    QCOMPARE(coach->showsStatus(), !hasText);
}

// The shimmer loops forever while the text is awaited. Any answer, even none, sets a single loop
// so that the animation runs out, and it stops with offset 1.5.
void TestTrainFormation::txtIdEndsTheShimmer()
{
    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, 0, 1);
    TrainCar *coach = formation.cars.at(1);
    QCOMPARE(coach->offsetAnimation->loopCount(), -1);
    formation.setTxtId(1, std::nullopt);
    QCOMPARE(coach->offsetAnimation->loopCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(coach->offsetAnimation->state(), QAbstractAnimation::Stopped, kWaitMs);
    QCOMPARE(coach->property("offset").toDouble(), 1.5);
}

// The first column is the coach count, with -1 meaning no cars at all; the second is the index to
// mark missing, with -1 for none. A loco without coaches does not count as all present.
void TestTrainFormation::allPresent_data()
{
    QTest::addColumn<int>("coaches");
    QTest::addColumn<int>("missing");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty") << -1 << -1 << false;
    QTest::newRow("loco alone") << 0 << -1 << false;
    QTest::newRow("loco and coach") << 1 << -1 << true;
    QTest::newRow("coach 2 missing") << 3 << 2 << false;
    QTest::newRow("loco missing") << 2 << 0 << false;
}

void TestTrainFormation::allPresent()
{
    QFETCH(int, coaches);
    QFETCH(int, missing);
    QFETCH(bool, expected);
    TrainGraphicsScene scene;
    TrainFormation formation;
    if (coaches >= 0)
        build(formation, scene, 0, coaches);
    if (missing >= 0)
        formation.setPresent(uint(missing), false);
    QCOMPARE(formation.allPresent(), expected);
}

// The magnet is an 84 by 24 item centred on its position, starts at opacity 0 and has no parent
// item. Its cycleGroup, a child QObject, loops the linear progress animation forever and stays
// stopped until started. Progress 0.5 on the 0 to 400 sweep puts it at (200, -20).
void TestTrainFormation::magnetShape()
{
    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, 0, 0);
    AnimatedMagnet *magnet = formation.magnet;
    QCOMPARE(magnet->boundingRect(), QRectF(-42, -12, 84, 24));
    QCOMPARE(magnet->opacity(), 0.0);
    QVERIFY(!magnet->parentItem());
    QCOMPARE(magnet->cycleGroup->parent(), magnet);
    QCOMPARE(magnet->cycleGroup->loopCount(), -1);
    QCOMPARE(magnet->cycleGroup->animationCount(), 1);
    QCOMPARE(magnet->cycleGroup->animationAt(0), magnet->progressAnimation);
    QCOMPARE(magnet->progressAnimation->propertyName(), QByteArray("progress"));
    QCOMPARE(magnet->progressAnimation->easingCurve().type(), QEasingCurve::Linear);
    QCOMPARE(magnet->cycleGroup->state(), QAbstractAnimation::Stopped);
    magnet->setProperty("opacity", 0.25);
    QCOMPARE(magnet->opacity(), 0.25);
    magnet->setProperty("progress", 0.5);
    QCOMPARE(magnet->property("progress").toDouble(), 0.5);
    QCOMPARE(magnet->pos(), QPointF(200, -20));
}

// The sweep lasts 2000 ms. Opacity rises linearly over its first 500 ms and falls over its last
// 500, so progress 0.125, which is 250 ms, gives 0.5, and 1.0 holds in between.
void TestTrainFormation::magnetOpacity_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<double>("opacity");
    QTest::newRow("start") << 0.0 << 0.0;
    QTest::newRow("250 ms") << 0.125 << 0.5;
    QTest::newRow("500 ms") << 0.25 << 1.0;
    QTest::newRow("1000 ms") << 0.5 << 1.0;
    QTest::newRow("1500 ms") << 0.75 << 1.0;
    QTest::newRow("1750 ms") << 0.875 << 0.5;
    QTest::newRow("end") << 1.0 << 0.0;
}

void TestTrainFormation::magnetOpacity()
{
    QFETCH(double, progress);
    QFETCH(double, opacity);
    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, 0, 0);
    QCOMPARE(formation.magnet->progressAnimation->duration(), 2000);
    formation.magnet->setProgress(progress);
    QCOMPARE(formation.magnet->opacity(), opacity);
    // The position is the linear interpolation from the start (0, -20) to the end (400, -20).
    QCOMPARE(formation.magnet->pos(), QPointF(400 * progress, -20));
}

// Duration is path length / speed in ms, truncated, but never below two ramps. (100, 0) at 200
// would take 500 ms and is raised to 1000; the diagonal (300, 400) is 500 long, and 500 / 300 s
// gives 1666.
void TestTrainFormation::magnetDuration_data()
{
    QTest::addColumn<QPointF>("end");
    QTest::addColumn<double>("speed");
    QTest::addColumn<int>("duration");
    QTest::newRow("floor of both ramps") << QPointF(100, 0) << 200.0 << 1000;
    QTest::newRow("one car length") << QPointF(200, 0) << 200.0 << 1000;
    QTest::newRow("diagonal, truncated") << QPointF(300, 400) << 300.0 << 1666;
    QTest::newRow("slow") << QPointF(-400, 0) << 100.0 << 4000;
}

void TestTrainFormation::magnetDuration()
{
    QFETCH(QPointF, end);
    QFETCH(double, speed);
    QFETCH(int, duration);
    AnimatedMagnet magnet;
    // The animation is created first; updateDuration then sets its duration from the fields set
    // below.
    magnet.createAnimation();
    magnet.startPos = QPointF(0, 0);
    magnet.endPos = end;
    magnet.speed = speed;
    magnet.updateDuration();
    QCOMPARE(magnet.progressAnimation->duration(), duration);
}

// With 50 ms ramps and a huge speed, the cycle takes the 100 ms floor. A pending end set before
// starting becomes endPos when the first cycle completes, and the group keeps looping.
void TestTrainFormation::magnetCyclesAndTakesOverPendingEnd()
{
    AnimatedMagnet magnet;
    magnet.rampMs = 50;
    magnet.speed = 1e6;
    magnet.createAnimation();
    QCOMPARE(magnet.progressAnimation->duration(), 100);
    QSignalSpy cycles(&magnet, &AnimatedMagnet::cycleCompleted);

    magnet.pendingEndPos = QPointF(300, 0);
    magnet.cycleGroup->start();
    QVERIFY(cycles.wait(kWaitMs));
    QCOMPARE(magnet.endPos, QPointF(300, 0));
    QCOMPARE(magnet.cycleGroup->state(), QAbstractAnimation::Running);
    QTRY_VERIFY_WITH_TIMEOUT(cycles.count() >= 3, kWaitMs);
}

void TestTrainFormation::geometryChangeRestartsSweep()
{
    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, 0, 0);
    formation.startMagnet();
    QCOMPARE(formation.magnet->cycleGroup->state(), QAbstractAnimation::Running);
    // 1200 of 2000 ms puts progress at 0.6.
    formation.magnet->cycleGroup->setCurrentTime(1200);
    QVERIFY(formation.magnet->progress > 0.5);

    // Adding a coach changes the sweep: a running sweep restarts from near 0 with the new 3000 ms
    // duration for 600 units.
    formation.addCar(1, 1, &scene);
    QCOMPARE(formation.magnet->cycleGroup->state(), QAbstractAnimation::Running);
    QVERIFY(formation.magnet->cycleGroup->currentTime() < 200);
    QCOMPARE(formation.magnet->progressAnimation->duration(), 3000);
}

// A stopped magnet is hidden, and adding cars neither shows nor restarts it. Only clear followed
// by a new loco, which brings a new magnet, makes it visible again.
void TestTrainFormation::stoppedMagnetStaysHiddenUntilRebuilt()
{
    TrainGraphicsScene scene;
    TrainFormation formation;
    build(formation, scene, 0, 1);
    formation.startMagnet();
    formation.stopMagnet();
    QCOMPARE(formation.magnet->cycleGroup->state(), QAbstractAnimation::Stopped);
    QVERIFY(!formation.magnet->isVisible());
    formation.addCar(2, 0, &scene);  // geometry changes do not bring it back
    QVERIFY(!formation.magnet->isVisible());
    QCOMPARE(formation.magnet->cycleGroup->state(), QAbstractAnimation::Stopped);

    formation.clear(&scene);
    formation.addCar(0, 0, &scene);
    QVERIFY(formation.magnet->isVisible());
    formation.startMagnet();
    QCOMPARE(formation.magnet->cycleGroup->state(), QAbstractAnimation::Running);
}

void TestTrainFormation::magnetPaints()
{
    AnimatedMagnet magnet;
    magnet.setOpacity(1.0);
    const QPoint centre(42, 12);
    // Painted alone into an image of its bounding size, with centre mapping to the item origin;
    // the left end must be mainly red and the right end mainly blue.
    const QImage image = paintItem(magnet, QSize(84, 24), centre);
    const QColor north = image.pixelColor(centre + QPoint(-30, 5));
    const QColor south = image.pixelColor(centre + QPoint(30, 5));
    QVERIFY2(north.red() > 180 && north.blue() < 100, qPrintable(north.name()));
    QVERIFY2(south.blue() > 180 && south.red() < 100, qPrintable(south.name()));
    QCOMPARE(image.pixelColor(1, 1), QColor(Qt::white));  // rounded corner left free
}

// Runs every slot with the application object the scene tests need; the moc include supplies the
// meta-object for this file's class.
QTEST_MAIN(TestTrainFormation)
#include "tst_trainformation.moc"
