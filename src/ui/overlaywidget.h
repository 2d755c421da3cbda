#pragma once

#include <QImage>
#include <QWidget>

// The maker's logo, faintly drawn over the window's top right corner; lets every mouse event
// through to the widgets below.
class OverlayWidget : public QWidget
{
public:
    explicit OverlayWidget(QWidget *parent);
    ~OverlayWidget() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage logo;
};
