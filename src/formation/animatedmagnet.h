#pragma once

#include <QGraphicsObject>

class QPropertyAnimation;
class QSequentialAnimationGroup;

// The bar magnet that sweeps above the train, fading in and out, to tell the user to pass the
// real magnet along the coaches.
class AnimatedMagnet : public QGraphicsObject
{
    Q_OBJECT
    Q_PROPERTY(double progress MEMBER progress WRITE setProgress)
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)

public:
    explicit AnimatedMagnet(QGraphicsItem *parent = nullptr);

    void createAnimation();
    // Sweep time from the path length and speed, never below both ramps; restarts a running sweep.
    void updateDuration();
    void setProgress(double p);

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    double barWidth = 80.0;
    double barHeight = 20.0;
    double progress = 0.0;
    QPointF startPos{0, 0};
    QPointF endPos{100, 100};
    QPointF pendingEndPos{0, 0};  // taken over at the end of the running sweep
    double rampMs = 500.0;        // fade-in and fade-out time, milliseconds
    double speed = 100.0;         // scene units per second

    QPropertyAnimation *progressAnimation = nullptr;  // owned by cycleGroup
    QSequentialAnimationGroup *cycleGroup = nullptr;

signals:
    void cycleCompleted();

private slots:
    void onCycleFinished();
};
