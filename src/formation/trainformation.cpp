/*
 * Lays out the row of cars and drives the magnet sweep. addCar creates a loco or a coach, adds it
 * to the scene and to cars, and extends leftX or rightX on the side where the row grows.
 * setLocoPosition moves every car to its mirrored place within the same span. After each layout
 * change, aimMagnet points the sweep from the loco's end to one car length past the far end, and
 * fitScene recomputes the scene rectangle. The index-based setters change one car's display state
 * and ignore any index past the end of cars.
 */
#include "trainformation.h"

#include "animatedmagnet.h"
#include "coach.h"
#include "loco.h"

#include <QGraphicsScene>
#include <QSequentialAnimationGroup>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTextDocument>

namespace {
constexpr double kMagnetSpeed = 200.0;  // scene units per second: 5 ms per unit of the sweep

// Text-ID bytes as the label shows them: the NUL bytes that pad the decoder's 12 bytes are
// not part of the text.
QString decodeTxtId(QByteArray bytes)
{
    // Only trailing NULs are cut. "AB" followed by ten NULs reads as "AB", while a NUL between
    // other bytes stays.
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return QString::fromLocal8Bit(bytes);
}
}

TrainFormation::TrainFormation(QObject *parent)
    : QObject(parent)
{
}

// The cars and the magnet belong to the scene; only the list goes with the formation.
TrainFormation::~TrainFormation() = default;

TrainCar *TrainFormation::addCar(int id, int endMark, QGraphicsScene *scene)
{
    TrainCar *car = nullptr;
    // Each call with id 0 creates a new magnet, and magnet then points to the latest one.
    if (id != 0) {
        car = new Coach(id, endMark);
    } else {
        car = new Loco(endMark);
        magnet = new AnimatedMagnet;
        magnet->createAnimation();
        magnet->speed = kMagnetSpeed;
        magnet->updateDuration();
        scene->addItem(magnet);
    }
    scene->addItem(car);
    cars.append(car);

    const double w = car->width();
    // With the loco on the left, the loco goes to x 0 and rightX becomes 200, so the sweep runs
    // from 0 to 400. A coach added next goes to 200, rightX becomes 400 and the sweep runs from 0
    // to 600.
    if (locoPosition == 0) {
        car->setPos(rightX, 0);
        rightX += w;
        aimMagnet(leftX, rightX + w);
    } else {
        // Mirrored: the car takes the next 200 units to the left of leftX, and the sweep runs from
        // rightX to one car width beyond the new leftX.
        leftX -= w;
        car->setPos(leftX, 0);
        aimMagnet(rightX, leftX - w);
    }
    fitScene(scene);
    return car;
}

void TrainFormation::fitScene(QGraphicsScene *scene) const
{
    if (!scene)
        return;
    // Every car's bounds reach 2 units beyond its 200 along x, from y -2 to 72.
    QRectF rect(leftX - 2, -2, rightX - leftX + 4, 74);
    // The sweep is counted only while it runs visibly. Each edge of the start-to-end rectangle is
    // widened by the bar's own bounds, so the bar fits at both ends.
    if (magnet && magnet->isVisible() && magnet->cycleGroup->state() == QAbstractAnimation::Running) {
        const QRectF bar = magnet->boundingRect();
        const QRectF sweep = QRectF(magnet->startPos, magnet->endPos).normalized();
        rect |= sweep.adjusted(bar.left(), bar.top(), bar.right(), bar.bottom());
    }
    scene->setSceneRect(rect);
}

void TrainFormation::aimMagnet(double startX, double endX)
{
    // A coach reported before any loco has no magnet to aim.
    if (!magnet)
        return;
    magnet->startPos = QPointF(startX, kMagnetHeight);
    magnet->updateDuration();
    magnet->endPos = magnet->pendingEndPos = QPointF(endX, kMagnetHeight);
    magnet->updateDuration();
}

void TrainFormation::clear(QGraphicsScene *scene)
{
    // The magnet and the cars are taken out of the scene before they are deleted.
    if (magnet) {
        scene->removeItem(magnet);
        delete magnet;
        magnet = nullptr;
    }
    for (TrainCar *car : std::as_const(cars)) {
        scene->removeItem(car);
        delete car;
    }
    cars.clear();
    // With the extents back at 0, fitScene shrinks the scene to (-2, -2, 4, 74).
    leftX = rightX = 0;
    fitScene(scene);
}

void TrainFormation::setLocoPosition(int pos)
{
    // The same side again starts no animation.
    if (pos == locoPosition)
        return;
    locoPosition = pos;
    auto *group = new QParallelAnimationGroup(this);

    if (pos != 0) {
        // The list order is kept from the loco's end. With three cars in 0–600, the loco-right
        // targets are 400, 200 and 0, and the loco-left targets are 0, 200 and 400. leftX and
        // rightX stay the same.
        double b = rightX;
        for (TrainCar *car : std::as_const(cars)) {
            b -= car->width();
            group->addAnimation(car->createMoveAnimation(QPointF(b, 0)));
        }
    } else {
        double b = leftX;
        for (TrainCar *car : std::as_const(cars)) {
            group->addAnimation(car->createMoveAnimation(QPointF(b, 0)));
            b += car->width();
        }
    }

    // With no cars the empty group is started only so that it deletes itself, and the magnet is
    // not re-aimed.
    if (cars.isEmpty()) {
        group->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }

    // The width of cars.first(), the loco, sets how far past the far end the sweep reaches.
    const double first = cars.first()->width();
    if (pos != 0)
        aimMagnet(rightX, leftX - first);
    else
        aimMagnet(leftX, rightX + first);
    // The row keeps its extents; only the sweep turns to the other side.
    fitScene(cars.first()->scene());

    // The group deletes itself when it ends, and with it the move animations it was given.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void TrainFormation::setFwVersion(uint index, int version, bool valid)
{
    if (index >= uint(cars.size()))
        return;
    // A version that is not valid is stored as 0, meaning none was read.
    cars.at(index)->fwVersion = valid ? version : 0;
}

void TrainFormation::setConfigured(uint index, bool configured)
{
    setCarFlag(index, &TrainCar::configured, configured);
}

void TrainFormation::setAllConfigured(bool configured)
{
    // Each car passes through setCarFlag, so only the cars that change are repainted.
    for (qsizetype i = 0; i < cars.size(); ++i)
        setConfigured(uint(i), configured);
}

void TrainFormation::setPresent(uint index, bool present)
{
    setCarFlag(index, &TrainCar::present, present);
}

void TrainFormation::setCarFlag(uint index, bool TrainCar::*flag, bool value)
{
    if (index >= uint(cars.size()))
        return;
    TrainCar *car = cars.at(index);
    if (car->*flag == value)
        return;
    car->*flag = value;
    car->update();
}

void TrainFormation::setTxtId(uint index, std::optional<QByteArray> txtId)
{
    if (index >= uint(cars.size()))
        return;
    TrainCar *car = cars.at(index);
    if (txtId) {
        // Both the stored text ID and the label take the decoded bytes.
        car->txtId = decodeTxtId(*txtId);
        car->showTxtId(car->txtId);
    } else {
        // Without bytes, the car's txtId keeps its previous value and only the label shows the
        // error.
        car->showStatus(QT_TRANSLATE_NOOP("TrainFormation", "Error!"));
    }
    // Lets the shimmer run out at its end value, beyond the text field.
    car->offsetAnimation->setLoopCount(1);
}

void TrainFormation::retranslate()
{
    for (TrainCar *car : std::as_const(cars))
        car->retranslate();
}

void TrainFormation::startMagnet()
{
    if (!magnet)
        return;
    magnet->cycleGroup->start();
    // Called after the start because fitScene adds the sweep only while the cycle runs.
    fitScene(magnet->scene());
}

void TrainFormation::stopMagnet()
{
    if (!magnet)
        return;
    magnet->cycleGroup->stop();
    magnet->hide();
    // With the cycle stopped and the magnet hidden, the scene shrinks back to the row.
    fitScene(magnet->scene());
}

bool TrainFormation::allPresent() const
{
    // An empty formation or a loco alone never counts as all present.
    if (cars.size() < 2)
        return false;
    return std::all_of(cars.cbegin(), cars.cend(), [](const TrainCar *car) { return car->present; });
}
