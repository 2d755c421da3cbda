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

    // Covers the logo's corner of a window of this size, and nothing else, so that it is
    // repainted only when what lies under the logo changes.
    void place(QSize windowSize);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage logo; // scaled to its drawn size once, at load
};
