/*
 * A coach in the formation view: a green body with six windows, wheels, an optional end dot, a
 * firmware line, a shimmer band over the text area and a missing or configured mark. Its label
 * shows either a status text or the coach's text ID. Every change to the label is cut to what fits
 * the text-ID byte limit. A left click selects the coach by id, and the context menu offers
 * editing, writing the ID and reading CVs.
 */
#include "coach.h"

#include "textidlimit.h"

#include <QAction>
#include <QCoreApplication>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QIcon>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTextCursor>
#include <QTextDocument>

namespace {
const QString kMissingMark = QStringLiteral("\u274C\uFE0F");
const QString kConfiguredMark = QStringLiteral("\u2705\uFE0F");
}

Coach::Coach(int id, int endMark)
    : TrainCar(endMark, id)
{
    setAcceptedMouseButtons(Qt::LeftButton);

    showStatus(QT_TRANSLATE_NOOP("TrainFormation", "Reading..."));
    // The label wraps at the width of the body.
    label->setTextWidth(bodyRect.width());
    placeLabel(bodyRect);
    connect(label->document(), &QTextDocument::contentsChanged, this, &Coach::onTxtIdChanged);
    // The first status text was set before the limit was connected; it must obey it too.
    onTxtIdChanged();

    outlinePath = makeOutlinePath(bodyRect);
    // Its text ID is read next; the loco's never is, so only a coach shows a reading.
    offsetAnimation->start();
}

double Coach::width() const
{
    return kWidth;
}

QRectF Coach::boundingRect() const
{
    return kBounds;
}

void Coach::startEditing()
{
    // Editing starts from the stored text ID, not from whatever status is shown. The whole text is
    // selected so that typing replaces it.
    showTxtId(txtId);
    label->setTextInteractionFlags(Qt::TextEditorInteraction);
    label->setFocus(Qt::OtherFocusReason);
    QTextCursor cursor = label->textCursor();
    cursor.select(QTextCursor::Document);
    label->setTextCursor(cursor);
}

void Coach::onTxtIdChanged()
{
    // Equality here is what ends the re-entry caused by setPlainText below.
    const QString shown = label->toPlainText();
    const QString fitting = limitToTextIdBytes(shown);
    if (fitting == shown)
        return;
    // The user's place is kept across the replacement, clamped to the shorter text.
    const int position = label->textCursor().position();
    label->document()->setPlainText(fitting);  // re-enters once and finds the text fitting
    QTextCursor cursor(label->document());
    cursor.setPosition(std::clamp<int>(position, 0, fitting.size()));  // -1 before any cursor exists
    label->setTextCursor(cursor);
}

void Coach::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    QMenu menu;
    QAction *editId = menu.addAction(QIcon::fromTheme(QStringLiteral("mail-message-new")), tr("Edit ID"));
    QAction *writeId = menu.addAction(QIcon::fromTheme(QStringLiteral("emblem-downloads")), tr("Write ID"));
    QAction *readCvs = menu.addAction(QIcon::fromTheme(QStringLiteral("window-new")), tr("Read CVs"));
    // A status text is no text ID, and neither is one still being read: committing either would
    // overwrite the coach's own text with it. An edit begun during a read would be overwritten
    // by the read's next byte.
    editId->setEnabled(!isTxtIdBeingRead());
    writeId->setEnabled(mayWriteTxtId());

    // The device's events go on while the menu is open: what was offered is asked again.
    QAction *chosen = menu.exec(event->screenPos());
    if (chosen == editId && !isTxtIdBeingRead())
        startEditing();
    else if (chosen == writeId)
        finishEditing(true);
    else if (chosen == readCvs)
        emit readCvRequested(uint(id));
    // The event is accepted whatever was chosen, a dismissed menu included, so it goes no further.
    event->accept();
}

void Coach::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Only a left press selects the coach. Others are ignored so that they can reach items
        // beneath it.
        emit itemSelected(uint(id));
        event->accept();
    } else {
        event->ignore();
    }
}

void Coach::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->setRenderHint(QPainter::Antialiasing);

    painter->setBrush(QColor(45, 132, 68));
    painter->setPen(carOutlinePen);
    painter->drawPath(outlinePath);

    painter->setBrush(QColor(50, 50, 50));
    drawWheels(painter, bodyRect);

    // The sign of endMark picks the end: positive draws a 6x6 dot centred on the bottom-right
    // corner, negative on the bottom-left, and zero draws none.
    if (endMark > 0)
        painter->drawEllipse(QRect(bodyRect.right() - 3, bodyRect.bottom() - 3, 6, 6));
    else if (endMark < 0)
        painter->drawEllipse(QRect(bodyRect.left() - 3, bodyRect.bottom() - 3, 6, 6));

    // The firmware line fills a 15-unit band just below the body, and only when a version is
    // known.
    if (fwVersion != 0) {
        const QRect area(QPoint(bodyRect.left(), bodyRect.bottom()),
                         QPoint(bodyRect.right(), bodyRect.bottom() + 15));
        painter->drawText(area, Qt::AlignCenter, QStringLiteral("FW %1").arg(fwVersionText(uint(fwVersion))));
    }

    // The status mark is painted last, so it lies over the windows and the shimmer.
    paintWindows(painter);
    paintShimmer(painter);
    paintStatusMark(painter);
}

void Coach::paintWindows(QPainter *painter) const
{
    const double w = bodyRect.width();
    const double h = bodyRect.height();
    // Six windows share 70% of the width, and seven equal gaps share the rest. With a width of 120
    // each window is 14 wide and each gap about 5.14.
    const double winW = w * 0.7 / 6;
    const double gap = (w - 6 * winW) / 7;
    const double winH = h / 3;
    const double y = bodyRect.top() + h / 6;
    const QPen framePen(QColor(40, 80, 120), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);

    double x = bodyRect.left() + gap;
    for (int i = 0; i < 6; ++i, x += winW + gap) {
        const QRectF r(x, y, winW, winH);

        QLinearGradient glass(x, y, x + winW, y + winH);
        glass.setColorAt(0, QColor(140, 200, 240, 220));
        glass.setColorAt(0.4, QColor(120, 170, 210, 200));
        glass.setColorAt(1, QColor(90, 140, 190, 180));
        painter->setBrush(glass);
        painter->setPen(Qt::NoPen);
        painter->drawRoundedRect(r, winW / 10, winW / 10);

        // The reflection fades from the upper left across part of each pane.
        QLinearGradient reflection(x, y, x + 0.6 * winW, y + 0.3 * winH);
        reflection.setColorAt(0, QColor(255, 255, 255, 80));
        reflection.setColorAt(1, QColor(255, 255, 255, 0));
        painter->setBrush(reflection);
        painter->drawRoundedRect(r.adjusted(winW / 30, winW / 30, -winW / 15, -winW / 15),
                                 winW / 12, winW / 12);

        painter->setPen(framePen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(r, winW / 10, winW / 10);
        // A horizontal bar across the middle of each window.
        painter->drawLine(QPointF(x, y + winH / 2), QPointF(x + winW, y + winH / 2));
    }
}

void Coach::paintShimmer(QPainter *painter) const
{
    // offset 0 puts the 30-wide band wholly left of the text area, and offset 1 puts it at the
    // area's right edge. Outside the band the gradient pads with its transparent end colours, so
    // only the band shows.
    const double bandX = (textRect.width() + 30) * offset - 30 + textRect.x();
    QLinearGradient band(bandX, textRect.y(), bandX + 30, textRect.y());
    band.setColorAt(0, QColor(200, 200, 200, 0));
    band.setColorAt(0.5, QColor(230, 230, 230, 150));
    band.setColorAt(1, QColor(200, 200, 200, 0));
    painter->setPen(Qt::NoPen);
    painter->setBrush(band);
    painter->drawRoundedRect(textRect, 4, 4);
}

void Coach::paintStatusMark(QPainter *painter) const
{
    painter->setPen(Qt::black);
    // Missing takes precedence over configured. A present coach that is not configured gets no
    // mark.
    const QString *mark = !present ? &kMissingMark : (configured ? &kConfiguredMark : nullptr);
    if (!mark)
        return;
    QFont font(QStringLiteral("Arial"), 20);
    font.setWeight(QFont::Bold);
    painter->setFont(font);
    // Over the last window, clear of the label below the windows, so that both read.
    painter->drawText(markRect, Qt::AlignCenter, *mark);
}
