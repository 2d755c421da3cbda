#pragma once

#include "traincar.h"

// A detected coach: green body, windows, end mark, firmware version, status mark, an editable
// 12-byte text ID and a context menu to edit or write it and to read the coach's CVs.
class Coach : public TrainCar
{
    Q_OBJECT

public:
    Coach(int id, int endMark);

    double width() const override;
    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // Opens the label for editing with the last known text ID selected.
    void startEditing();

protected:
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;

private slots:
    void onTxtIdChanged();

private:
    void paintWindows(QPainter *painter) const;
    void paintShimmer(QPainter *painter) const;
    void paintStatusMark(QPainter *painter) const;

    QRectF textRect{10, 10, 180, 20};
    QRect bodyRect{QPoint(5, 0), QPoint(194, 49)};
    QRect markRect{QPoint(160, 0), QPoint(194, 30)};  // the status mark's place
    QPainterPath outlinePath;
};
