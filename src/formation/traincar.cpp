/*
 * Holds the behaviour that the loco and the coaches share. Each car gets a bold, centred, one-line
 * label. Its status and text-ID display is tracked through statusSource, so that retranslate can
 * re-text a status. finishEditing and the key handler of MyTextItem commit or cancel an edit. A
 * looping "offset" animation drives the shimmer, and a move animation carries the car along a
 * raised cubic path through the animationProgress property.
 */
#include "traincar.h"

#include "textidlimit.h"

#include <QCoreApplication>
#include <QFont>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTextDocument>
#include <QTextOption>

const QPen carOutlinePen(QColor(67, 27, 27), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);

QString fwVersionText(uint version)
{
    // Integer division splits the tenths, so 7 gives "0.7" and 105 gives "10.5".
    return QStringLiteral("%1.%2").arg(version / 10).arg(version % 10);
}

namespace {
constexpr int kShimmerMs = 1500;  // one pass of the reading shimmer
constexpr int kMoveMs = 3000;     // a car's move to its mirrored place
constexpr double kMoveLift = 50;  // how far a moving car rises, scene units
}

TrainCar::TrainCar(int endMark, int id)
    : id(id)
    , endMark(endMark)
{
    setAcceptedMouseButtons(Qt::LeftButton);

    label = new MyTextItem(this);
    QFont font(QStringLiteral("Arial"), 12);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    label->setDefaultTextColor(QColor(233, 194, 87));
    // Keeps the document to a single block, and together with NoWrap below the label stays one
    // line.
    label->document()->setMaximumBlockCount(1);
    QTextOption option;
    option.setAlignment(Qt::AlignCenter);
    option.setWrapMode(QTextOption::NoWrap);
    label->document()->setDefaultTextOption(option);

    // Runs from 0 to 1.5 in 1500 ms and loops endlessly. It is not started here. setTxtId later
    // drops it to one loop so that it ends at 1.5.
    offsetAnimation = new QPropertyAnimation(this, "offset", this);
    offsetAnimation->setStartValue(0.0);
    offsetAnimation->setEndValue(1.5);
    offsetAnimation->setDuration(kShimmerMs);
    offsetAnimation->setLoopCount(-1);
}

QPropertyAnimation *TrainCar::createMoveAnimation(QPointF target)
{
    const QPointF from = pos();
    movePath = QPainterPath();
    movePath.moveTo(from);
    // Both control points lie 50 units above the ends, so the car leaves and lands vertically. For
    // a move from (0,0) to (400,0) the curve peaks 37.5 units up, halfway along.
    movePath.cubicTo(from + QPointF(0, -kMoveLift), target + QPointF(0, -kMoveLift), target);

    // Has no parent, so the caller owns it. setLocoPosition hands it to a group that deletes it.
    auto *animation = new QPropertyAnimation(this, "animationProgress");
    animation->setDuration(kMoveMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    return animation;
}

void TrainCar::finishEditing(bool accept)
{
    // While the coach's text ID is being read, its next byte would overwrite what is committed.
    if (accept && isTxtIdBeingRead())
        return;
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    if (accept) {
        // txtId keeps the whole label text, while the signal carries only what fits into the 12
        // decoder bytes.
        txtId = label->toPlainText();
        emit txtIdChanged(uint(id), limitToTextIdBytes(txtId));
        showStatus(QT_TRANSLATE_NOOP("TrainFormation", "Writing..."));
    } else {
        showTxtId(txtId);
    }
}

void TrainCar::showStatus(const char *source)
{
    // What the coach reports replaces an edit under way; it is not to be committed as the user's.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Only the pointer is kept, so source must outlive the status, as the QT_TRANSLATE_NOOP
    // literals passed in do.
    statusSource = source;
    label->setPlainText(QCoreApplication::translate("TrainFormation", source));
}

void TrainCar::showTxtId(const QString &text)
{
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Cleared so that retranslate leaves the text ID alone and showsStatus turns false.
    statusSource = nullptr;
    label->setPlainText(text);
}

void TrainCar::retranslate()
{
    // A shown text ID is user data and is never re-texted.
    if (statusSource)
        label->setPlainText(QCoreApplication::translate("TrainFormation", statusSource));
}

void TrainCar::setAnimationProgress(double percent)
{
    // Clamped so that the car never leaves the ends of its path.
    setPos(movePath.pointAtPercent(qBound(0.0, percent, 1.0)));
}

void TrainCar::setOffset(double value)
{
    offset = value;
    // Repaints so that the shimmer follows each animation step.
    update();
}

QPainterPath TrainCar::makeOutlinePath(const QRect &body)
{
    QPainterPath path;
    // For the body (5,0)–(194,49), the path rises from (5,49) to (5,10), arcs to (15,0), runs to
    // (184,0), arcs to (194,10) and drops to (194,49).
    path.moveTo(body.left(), body.bottom());
    path.lineTo(body.left(), body.top() + 10);
    path.arcTo(QRectF(body.left(), body.top(), 20, 20), 180, -90);
    path.lineTo(body.right() - 10, body.top());
    path.arcTo(QRectF(body.right() - 20, body.top(), 20, 20), 90, -90);
    path.lineTo(body.right(), body.bottom());
    path.closeSubpath();
    return path;
}

void TrainCar::drawWheels(QPainter *painter, const QRect &body)
{
    // For the body left edge 5 and right edge 194, the 16-unit wheels start at x 21, 45, 162 and
    // 138. They hang from y 49 to 65.
    for (int x : {body.left() + 16, body.left() + 40, body.right() - 32, body.right() - 56})
        painter->drawEllipse(QRect(x, body.bottom(), 16, 16));
}

void TrainCar::placeLabel(const QRect &body)
{
    const QPoint centre = body.center();
    // For positive heights this is the truncated product. A body height of 50 gives 15, so the
    // label centre goes to (99, 39) from the body centre (99, 24).
    const int below = -int(-0.31 * body.height());
    const QPointF wanted(centre.x(), centre.y() + below);
    // Subtracts the label's own centre, which depends on its current text, so the text must be set
    // first.
    label->setPos(wanted - label->boundingRect().center());
}

void TrainCar::MyTextItem::keyPressEvent(QKeyEvent *event)
{
    // The label is only created by the TrainCar constructor, with its car as parent.
    auto *car = static_cast<TrainCar *>(parentItem());
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        car->finishEditing(true);
        event->accept();
        break;
    case Qt::Key_Escape:
        car->finishEditing(false);
        event->accept();
        break;
    default:
        // Any other key edits the text as usual.
        QGraphicsTextItem::keyPressEvent(event);
    }
}
