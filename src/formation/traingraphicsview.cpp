#include "traingraphicsview.h"

#include <QWheelEvent>

TrainGraphicsView::TrainGraphicsView(QWidget *parent)
    : QGraphicsView(parent)
{
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void TrainGraphicsView::wheelEvent(QWheelEvent *event)
{
    // Every wheel event is one zoom step about the pointer, whatever its delta; it never scrolls.
    const double factor = event->angleDelta().y() > 0 ? kZoomStep : 1.0 / kZoomStep;
    scale(factor, factor);
    event->accept();
}

void TrainGraphicsView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
}
