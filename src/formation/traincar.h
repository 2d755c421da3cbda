#pragma once

#include <QGraphicsObject>
#include <QGraphicsTextItem>
#include <QPainterPath>
#include <QPen>

#include <functional>

class QPropertyAnimation;

// The outline pen of every car body and wheel, made once for the process.
extern const QPen carOutlinePen;

// "%1.%2" of a decoder firmware version given times ten: 23 → "2.3".
QString fwVersionText(uint version);

// One car of the drawn formation (the loco or a coach): its label, its reading shimmer and its
// move animation. It talks to the window only through its signals.
class TrainCar : public QGraphicsObject
{
    Q_OBJECT
    Q_PROPERTY(double animationProgress READ animationProgress WRITE setAnimationProgress)
    Q_PROPERTY(double offset MEMBER offset WRITE setOffset)

public:
    // The car's text label; Return, Enter and Escape end its editing.
    class MyTextItem : public QGraphicsTextItem
    {
    public:
        using QGraphicsTextItem::QGraphicsTextItem;

    protected:
        void keyPressEvent(QKeyEvent *event) override;
    };

    TrainCar(int endMark, int id);

    virtual double width() const = 0;

    // A new 3000 ms animation that lifts the car to target along a raised curve; the caller owns it.
    QPropertyAnimation *createMoveAnimation(QPointF target);
    // Ends label editing: accept commits the label text (while the text ID is being read
    // nothing changes), otherwise the last known txtId returns.
    void finishEditing(bool accept);

    // The label shows a status text of the context TrainFormation ("Reading...", "Writing...",
    // "Error!") in place of a text ID, until showTxtId.
    void showStatus(const char *source);
    void showTxtId(const QString &text);
    // True while the label shows a status text: there is no text ID to commit.
    bool showsStatus() const { return statusSource != nullptr; }
    // Whether a read of this car's text ID is queued or running; the label then shows no text
    // ID yet, or one that is still being read.
    bool isTxtIdBeingRead() const { return txtIdReadPending && txtIdReadPending(); }
    // The label may be written into the coach only when it holds the coach's text ID as read
    // to its end, or the user's own edit.
    bool mayWriteTxtId() const { return !showsStatus() && !isTxtIdBeingRead(); }
    // Re-texts the label after a language change; graphics items get no such event themselves.
    virtual void retranslate();

    double animationProgress() const { return 0.0; }
    void setAnimationProgress(double percent);
    void setOffset(double value);

    // Display state, written by the formation from the device events.
    int id;
    int endMark;         // > 0 mark at the right lower corner, < 0 at the left, 0 none
    QString txtId;       // as last read from or written to the coach
    int fwVersion = 0;   // times ten; 0 = none read yet
    bool present = true;
    bool configured = false;

    // Asked by isTxtIdBeingRead; set by the window, which knows the device's queue.
    std::function<bool()> txtIdReadPending;

    MyTextItem *label = nullptr;
    QPropertyAnimation *offsetAnimation = nullptr;  // the reading shimmer; a coach starts it

signals:
    void readCvRequested(uint id);
    void txtIdChanged(uint consistId, QString txtId);
    void itemSelected(uint id);

protected:
    static constexpr double kWidth = 200.0;  // scene units along x, gap to the neighbour included
    static constexpr QRectF kBounds{-2, -2, 204, 74};  // body, wheels and the pen around them

    // The body outline shared by both kinds: top corners rounded with radius 10, bottom square.
    static QPainterPath makeOutlinePath(const QRect &body);
    static void drawWheels(QPainter *painter, const QRect &body);
    // Places the label once, centred a little below the body's middle.
    void placeLabel(const QRect &body);

    double offset = 0.0;
    QPainterPath movePath;

private:
    const char *statusSource = nullptr;  // untranslated status text shown, or null
};
