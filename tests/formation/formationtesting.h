#pragma once

#include <QApplication>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSet>
#include <QStyleOptionGraphicsItem>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <utility>

// A translator that records every lookup and answers chosen ones with texts of its own.
class RecordingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        const QString key = QString::fromUtf8(context) + u'|' + QString::fromUtf8(sourceText);
        asked.insert(key);
        return answers.value(key);
    }
    bool isEmpty() const override { return false; }

    mutable QSet<QString> asked;      // "context|source"
    QHash<QString, QString> answers;  // "context|source" → translation
};

// A scene takes key events only while it is active, as when its view's window is active.
inline void activateScene(QGraphicsScene &scene)
{
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&scene, &activate);
}

inline void sendKey(QGraphicsScene &scene, int key, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&scene, &press);
}

inline void typeText(QGraphicsScene &scene, const QString &text)
{
    for (QChar c : text)
        sendKey(scene, c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A, QString(c));
}

// Sends a context-menu request at scenePos and answers the menu, if one opens, with the action
// of that text (an empty text, or a disabled action, closes it unchosen). Returns the texts the
// menu offered; disabled, when given, receives those of the disabled actions.
inline QStringList answerContextMenu(QGraphicsScene &scene, QPointF scenePos, const QString &choice,
                                     QStringList *disabled = nullptr)
{
    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            offered << action->text();
            if (!action->isEnabled() && disabled)
                *disabled << action->text();
            if (action->text() == choice && action->isEnabled())
                chosen = action;
        }
        if (chosen)
            menu->setActiveAction(chosen);
        QKeyEvent key(QEvent::KeyPress, chosen ? Qt::Key_Return : Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &key);
    });
    QGraphicsSceneContextMenuEvent request(QEvent::GraphicsSceneContextMenu);
    request.setScenePos(scenePos);
    request.setScreenPos(QPoint(100, 100));
    request.setReason(QGraphicsSceneContextMenuEvent::Mouse);
    QCoreApplication::sendEvent(&scene, &request);
    QCoreApplication::processEvents();  // runs the answer when no menu opened
    return offered;
}

// Where item coordinates meet the image's top left in paintItem and countPixels.
inline constexpr QPoint kPaintMargin(10, 10);

// What an item's own paint draws (children excluded) on white, one pixel per item unit, with the
// item's point -margin at the image's top left.
inline QImage paintItem(QGraphicsItem &item, QSize size = QSize(230, 100), QPoint margin = kPaintMargin)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.translate(margin);
    QStyleOptionGraphicsItem option;
    item.paint(&painter, &option, nullptr);
    painter.end();
    return image;
}

// Pixels in the item rectangle r (item coordinates as in paintItem) for which test holds.
inline int countPixels(const QImage &image, QRect r, const std::function<bool(QColor)> &test,
                       QPoint margin = kPaintMargin)
{
    int n = 0;
    r.translate(margin);
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(image.pixelColor(x, y)))
                ++n;
    return n;
}
