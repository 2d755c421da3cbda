#pragma once

#include <QGraphicsView>

// The formation view: the mouse wheel zooms about the pointer instead of scrolling.
class TrainGraphicsView : public QGraphicsView
{
public:
    static constexpr double kZoomStep = 1.15;  // scale per wheel event

    explicit TrainGraphicsView(QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};
