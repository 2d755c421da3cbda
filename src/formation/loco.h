#pragma once

#include "traincar.h"

// The locomotive at one end of the formation: a red body with wheels and the label "Loco".
class Loco : public TrainCar
{
    Q_OBJECT

public:
    explicit Loco(int endMark);

    double width() const override;
    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    void retranslate() override;

private:
    QRect bodyRect{QPoint(5, 0), QPoint(194, 49)};
    QPainterPath outlinePath;
};
