#include "mainwindow.h"
#include "organisationsettings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QLoggingCategory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The frames, tasks and device search are for developers, and a connected device gives many
    // of them a second: off unless QT_LOGGING_RULES (read after these rules) turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QApplication::setOrganizationName(QStringLiteral("Dornavel"));
    QApplication::setApplicationName(QStringLiteral("Corvasel"));
    QApplication::setApplicationVersion(QStringLiteral(CORVASEL_VERSION));
    // The desktop entry's name, so that the desktop finds the window's icon and entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.dornavel.Corvasel"));

    // Qt's own options (-platform, -style, ...) have been taken by the application object.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Configures KYR coach decoders and their train formation through the Tilvaron programming device."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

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
