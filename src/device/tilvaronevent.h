#pragma once

#include "messagevisitorinterface.h"

#include <QSharedPointer>

// Base of every device event. Events are small values; they travel to the user interface as
// shared copies made by clone().
class TilvaronEvent
{
public:
    virtual ~TilvaronEvent() = default;
    virtual QSharedPointer<TilvaronEvent> clone() const = 0;
    virtual void accept(MessageVisitorInterface &visitor) const = 0;
};

// Supplies clone() and accept() for the event class T that derives from it.
template<typename T>
class TilvaronEventCrtp : public TilvaronEvent
{
public:
    QSharedPointer<TilvaronEvent> clone() const override
    {
        // One allocation holds the reference counts and the copy.
        return QSharedPointer<T>::create(static_cast<const T &>(*this));
    }

    void accept(MessageVisitorInterface &visitor) const override
    {
        visitor.visit(static_cast<const T &>(*this));
    }
};
