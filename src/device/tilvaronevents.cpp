/*
 * The trace-line event's destructor, out of line, logs each destruction.
 */
#include "tilvaronevents.h"

#include <QDebug>

TilvaronTextMessage::~TilvaronTextMessage()
{
    qDebug() << "Mažu TilvaronTextMessage";
}
