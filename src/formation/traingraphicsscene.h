#pragma once

#include <QGraphicsScene>

// The scene of the formation view; its scene rectangle grows with the items and never shrinks.
class TrainGraphicsScene : public QGraphicsScene
{
    Q_OBJECT

public:
    explicit TrainGraphicsScene(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
};
