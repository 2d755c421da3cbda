#include "overlaywidget.h"

#include <QPainter>

namespace {
constexpr double kLogoOpacity = 0.3;
constexpr int kLogoScaleDivisor = 20; // the logo is drawn at one twentieth of its size
constexpr int kLogoMargin = 10;       // pixels from the top and right edges
} // namespace

OverlayWidget::OverlayWidget(QWidget *parent)
    : QWidget(parent), logo(QStringLiteral(":/images/resources/KYRlogo_final_big.png"))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0);"));
}

OverlayWidget::~OverlayWidget() = default;

void OverlayWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(kLogoOpacity);
    const int w = logo.width();
    const int h = logo.height();
    const QRectF target(width() - w / kLogoScaleDivisor - kLogoMargin, kLogoMargin,
                        w / kLogoScaleDivisor, h / kLogoScaleDivisor);
    painter.drawImage(target, logo, QRectF(0, 0, w, h));
}
