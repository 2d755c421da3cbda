/*
 * Passes every event on to QGraphicsScene unchanged. The only addition is a debug message logged
 * when the filter sees a focus-out event.
 */
#include "traingraphicsscene.h"

#include <QDebug>
#include <QEvent>

TrainGraphicsScene::TrainGraphicsScene(QObject *parent)
    : QGraphicsScene(parent)
{
}

bool TrainGraphicsScene::eventFilter(QObject *watched, QEvent *event)
{
    // Runs only for objects that have this scene installed as their event filter. The message goes
    // to the default logging category.
    if (event->type() == QEvent::FocusOut)
        qDebug() << "Text po ukončení editace";
    // The base class's answer is returned, so filtering is otherwise unchanged.
    return QGraphicsScene::eventFilter(watched, event);
}

void TrainGraphicsScene::keyPressEvent(QKeyEvent *event)
{
    QGraphicsScene::keyPressEvent(event);
}

void TrainGraphicsScene::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    QGraphicsScene::mousePressEvent(event);
}

void TrainGraphicsScene::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    QGraphicsScene::mouseMoveEvent(event);
}

void TrainGraphicsScene::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    QGraphicsScene::mouseReleaseEvent(event);
}
