#include "mainwindow.h"
#include "organisationsettings.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QLoggingCategory>

namespace {

// Qt's own options, with one dash or two, as Qt 6.4 takes them from the command line.
// QGuiApplication's, its X11 ones and those its xcb platform reads take their value only as the
// next word, wherever they stand; Qt leaves their "-name=value" form alone.
const QStringList kQtOptionsWithNextValue{
    QStringLiteral("platform"),      QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),        QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"),  QStringLiteral("session"),            QStringLiteral("display"),
    QStringLiteral("geometry"),      QStringLiteral("title"),              QStringLiteral("icon"),
    QStringLiteral("name"),          QStringLiteral("visual")};
// QApplication's style options and the QML debugger's take it as the next word or after '='.
const QStringList kQtOptionsWithValue{QStringLiteral("style"), QStringLiteral("stylesheet"),
                                      QStringLiteral("qmljsdebugger")};
// These take none; -testability and -qdevel are not documented, but Qt takes them all the same.
const QStringList kQtFlags{QStringLiteral("reverse"),     QStringLiteral("widgetcount"), QStringLiteral("testability"),
                           QStringLiteral("qdevel"),      QStringLiteral("nograb"),      QStringLiteral("dograb")};

// The arguments without the options that take the next word as their value, and without that
// word, as the application object takes them later: their value is never read as an option of
// ours ("-title --help" names a window), and "-title=x", which Qt does not take, is left for
// the parser to refuse.
QStringList withoutNextValueOptions(QStringList arguments)
{
    for (qsizetype i = 1; i < arguments.size();) {
        QStringView word = arguments.at(i);
        const qsizetype dashes = word.startsWith(u"--") ? 2 : word.startsWith(u'-') ? 1 : 0;
        if (dashes > 0 && kQtOptionsWithNextValue.contains(word.sliced(dashes)))
            arguments.remove(i, qMin(qsizetype(2), arguments.size() - i));
        else
            ++i;
    }
    return arguments;
}

// Answers --help, --version and unknown options (and ends the process then) before the
// application object needs a display.
void answerCommandLine(int argc, char *argv[])
{
    const QCoreApplication core(argc, argv);
    QCommandLineParser parser;
    // Qt's options are single-dash words: "-style Fusion", "-style=Fusion".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Configures KYR coach decoders and their train formation through the Tilvaron programming device."));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const QString &name : kQtOptionsWithValue) {
        QCommandLineOption option(name, QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const QString &name : kQtFlags) {
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.process(withoutNextValueOptions(QCoreApplication::arguments()));
}

} // namespace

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
