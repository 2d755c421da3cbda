#include "tilvaroncomm.h"

#include <QDebug>

void TilvaronComm::handleVersionFrame(const QByteArray &body)
{
    qDebug() << "Version frame" << body.size() << "bytes";
}
