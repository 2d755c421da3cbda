#include "mainwindow.h"
#include "organisationsettings.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Dornavel"));
    QApplication::setApplicationName(QStringLiteral("Corvasel"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));

    // Without a desktop Qt picks no icon theme; the form's icons are named from this one.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));

    // The application's former name; its settings move over once.
    migrateSettings(QApplication::organizationName(), QStringLiteral("Brenmoor"), QApplication::applicationName());

    int result = 0;
    {
        MainWindow window;
        window.startDeviceDetection();
        if (!window.restoreWindowGeometry())
            window.showNormal();
        result = QApplication::exec();
    } // the window stops the task worker and releases the device link here
    return result;
}
