/*
 * Draws a scaled logo at reduced opacity in a small child widget that ignores the mouse; place
 * positions it from the window size.
 */
#include "overlaywidget.h"

#include <QPainter>

namespace {
constexpr double kLogoOpacity = 0.3;
constexpr int kLogoScaleDivisor = 20; // the logo is drawn at one twentieth of its size
constexpr int kLogoMargin = 10;       // pixels from the top and right edges

QImage loadScaledLogo()
{
    const QImage full(QStringLiteral(":/images/resources/KYRlogo_final_big.png"));
    if (full.isNull())
        return full;
    // This is integer division, so a 2000 by 1000 image becomes 100 by 50; a missing image stays
    // null and has zero size.
    return full.scaled(full.width() / kLogoScaleDivisor, full.height() / kLogoScaleDivisor, Qt::IgnoreAspectRatio,
                       Qt::SmoothTransformation);
}
} // namespace

OverlayWidget::OverlayWidget(QWidget *parent)
    : QWidget(parent), logo(loadScaledLogo())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0);"));
}

OverlayWidget::~OverlayWidget() = default;

void OverlayWidget::place(QSize windowSize)
{
    // A window 800 wide and a 100-wide logo give x = 800 - 100 - 10 = 690 and y = 10.
    setGeometry(windowSize.width() - logo.width() - kLogoMargin, kLogoMargin, logo.width(), logo.height());
}

void OverlayWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(kLogoOpacity);
    painter.drawImage(QPoint(0, 0), logo);
}
