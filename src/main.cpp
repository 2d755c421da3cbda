#include "tilvaroncomm.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Dornavel"));
    QApplication::setApplicationName(QStringLiteral("Corvasel"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));

    TilvaronComm comm(nullptr);
    Q_UNUSED(comm);
    return 0;
}
