#pragma once

#include <QEvent>
#include <QWidget>

#include <functional>

// Runs a function each time the widget is hidden, for as long as this object lives.
class OnHide : public QObject
{
public:
    OnHide(QWidget *widget, std::function<void()> hidden) : hidden(std::move(hidden)) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            hidden();
        return false;
    }

private:
    std::function<void()> hidden;
};
