/*
 * Draws the locomotive. The constructor fixes the label's text, width and place over the body
 * rectangle and builds the body outline once. paint fills that outline red and adds dark wheels.
 */
#include "loco.h"

#include <QPainter>

Loco::Loco(int endMark)
    : TrainCar(endMark, 0)
{
    // Sets the text "Loco" before placeLabel measures it, because the label's placement depends on
    // the size of its text.
    Loco::retranslate();
    label->setTextWidth(bodyRect.width());
    placeLabel(bodyRect);
    outlinePath = makeOutlinePath(bodyRect);
}

double Loco::width() const
{
    return kWidth;
}

QRectF Loco::boundingRect() const
{
    return kBounds;
}

void Loco::retranslate()
{
    label->setPlainText(tr("Loco"));
}

void Loco::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(QColor(170, 41, 36));
    painter->setPen(carOutlinePen);
    painter->drawPath(outlinePath);
    painter->setBrush(QColor(50, 50, 50));
    drawWheels(painter, bodyRect);
}
