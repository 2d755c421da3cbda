/*
 * A graphics item drawn as a two-pole bar magnet that a looping property animation moves from
 * startPos to endPos. Each sweep fades in over its first rampMs and out over its last rampMs.
 * createAnimation must be called before the magnet can sweep. Each animation step calls
 * setProgress, which sets both position and opacity. After every sweep, a pending end point is
 * taken over, the duration is recomputed, and cycleCompleted is emitted.
 */
#include "animatedmagnet.h"

#include <QLineF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

AnimatedMagnet::AnimatedMagnet(QGraphicsItem *parent)
    : QGraphicsObject(parent)
{
    // The magnet stays invisible until the first setProgress.
    setOpacity(0.0);
}

void AnimatedMagnet::createAnimation()
{
    progressAnimation = new QPropertyAnimation(this, "progress");
    progressAnimation->setStartValue(0.0);
    progressAnimation->setEndValue(1.0);
    progressAnimation->setEasingCurve(QEasingCurve::Linear);

    cycleGroup = new QSequentialAnimationGroup(this);
    cycleGroup->addAnimation(progressAnimation);  // the group owns it from here
    // A loop count of -1 repeats the sweep until the group is stopped.
    cycleGroup->setLoopCount(-1);

    // The animation finishes once per sweep, each time the group begins its next loop.
    connect(progressAnimation, &QPropertyAnimation::finished, this, &AnimatedMagnet::onCycleFinished);
    updateDuration();
}

void AnimatedMagnet::updateDuration()
{
    // From (0,0) to (300,400) at 100 units per second the sweep takes 5000 ms. A 50-unit path
    // would take 500 ms and is raised to 1000 ms so that both ramps fit.
    const double sweepMs = QLineF(startPos, endPos).length() / speed * 1000.0;
    const int duration = int(std::max(2 * rampMs, sweepMs));
    // Changing the duration of a running sweep goes through a stop and start, so the sweep begins
    // again from progress 0.
    if (cycleGroup && cycleGroup->state() == QAbstractAnimation::Running) {
        cycleGroup->stop();
        progressAnimation->setDuration(duration);
        cycleGroup->start();
    } else if (progressAnimation) {
        progressAnimation->setDuration(duration);
    }
}

void AnimatedMagnet::setProgress(double p)
{
    progress = p;
    setPos(startPos + (endPos - startPos) * p);

    // Before createAnimation the total is 0, so t is 0 and alpha is 0: the magnet is placed but
    // not shown.
    const double total = progressAnimation ? progressAnimation->duration() : 0.0;
    const double t = total * p;
    double alpha = 1.0;
    // With a 5000 ms sweep and rampMs 500, p 0.05 gives t 250 and alpha 0.5, and p 0.95 gives t
    // 4750 and alpha 1 - 250/500 = 0.5.
    if (t < rampMs)
        alpha = t / rampMs;
    else if (t > total - rampMs)
        alpha = 1.0 - (t - (total - rampMs)) / rampMs;
    setOpacity(qBound(0.0, alpha, 1.0));
}

void AnimatedMagnet::onCycleFinished()
{
    // A new end point is taken only between sweeps, so the running sweep never jumps.
    if (pendingEndPos != endPos) {
        endPos = pendingEndPos;
        updateDuration();
    }
    emit cycleCompleted();
}

QRectF AnimatedMagnet::boundingRect() const
{
    // The 2-unit margin on each side leaves room for the 2-wide outline pen.
    return QRectF(-barWidth / 2 - 2, -barHeight / 2 - 2, barWidth + 4, barHeight + 4);
}

void AnimatedMagnet::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const double w = barWidth;
    const double h = barHeight;
    const double r = h * 0.2;

    painter->setOpacity(opacity());
    painter->setRenderHint(QPainter::Antialiasing);

    // The left half is the red north pole and the right half the blue south pole. Each half is
    // rounded with a radius of 20% of the height.
    const QRectF north(-w / 2, -h / 2, w / 2, h);
    QPainterPath northPath;
    northPath.addRoundedRect(north, r, r);
    QLinearGradient northFill(-w / 2, 0, 0, 0);
    northFill.setColorAt(0, QColor(200, 30, 30));
    northFill.setColorAt(0.5, QColor(255, 70, 70));
    northFill.setColorAt(1, QColor(220, 40, 40));
    painter->fillPath(northPath, northFill);

    const QRectF south(0, -h / 2, w / 2, h);
    QPainterPath southPath;
    southPath.addRoundedRect(south, r, r);
    QLinearGradient southFill(0, 0, w / 2, 0);
    southFill.setColorAt(0, QColor(30, 30, 200));
    southFill.setColorAt(0.5, QColor(70, 70, 255));
    southFill.setColorAt(1, QColor(40, 40, 220));
    painter->fillPath(southPath, southFill);

    painter->setPen(QPen(QColor(80, 80, 80), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->drawRoundedRect(QRectF(-w / 2, -h / 2, w, h), r, r);

    painter->setPen(QPen(QColor(120, 120, 120), 2));
    painter->drawLine(0, int(-h / 2), 0, int(h / 2));

    painter->setPen(Qt::white);
    QFont font(QStringLiteral("Arial"), int(h * 0.5));
    font.setWeight(QFont::Bold);
    painter->setFont(font);
    painter->drawText(north, Qt::AlignCenter, QStringLiteral("N"));
    painter->drawText(south, Qt::AlignCenter, QStringLiteral("S"));

    painter->setPen(QPen(QColor(255, 255, 255, 100), 2));
    // A faint highlight just inside the top edge, inset by the corner radius at both ends.
    painter->drawLine(QPointF(r - w / 2, 2 - h / 2), QPointF(w / 2 - r, 2 - h / 2));
}
