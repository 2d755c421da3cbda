#include "commandline.h"
#include "mainwindow.h"
#include "organisationsettings.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Dornavel"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvasel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVASEL_VERSION));
    answerCommandLine(argc, argv);

    QApplication app(argc, argv);
    // The frames, tasks and device search are for developers, and a connected device gives many
    // of them a second: off unless QT_LOGGING_RULES (read after these rules) turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    // The desktop entry's name, so that the desktop finds the window's icon and entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.dornavel.Corvasel"));

    // Without a desktop Qt picks no icon theme; the form's icons are named from this one.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));

    // The application's former name; its settings move over once.
    migrateSettings(QApplication::organizationName(), QStringLiteral("Brenmoor"), QApplication::applicationName());

    int result = 0;
    {
        // A terminating signal (logout, kill, Ctrl-C) closes the windows as the user would: the
        // session is stored, and a window closed during a formation write stays until the
        // coach being written is finished.
        const platform::TerminationSignals terminationSignals;
        QObject::connect(&terminationSignals, &platform::TerminationSignals::received, &app,
                         &QApplication::closeAllWindows, Qt::SingleShotConnection);
        MainWindow window;
        window.startDeviceDetection();
        if (!window.restoreWindowGeometry())
            window.showNormal();
        result = QApplication::exec();
    } // the window stops the task worker and releases the device link here
    return result;
}
