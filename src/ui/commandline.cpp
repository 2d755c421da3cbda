#include "commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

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
// These take none; -testability, -qdevel and -qdebug are not documented, but Qt takes them all the same.
const QStringList kQtFlags{QStringLiteral("reverse"),     QStringLiteral("widgetcount"), QStringLiteral("testability"),
                           QStringLiteral("qdevel"),      QStringLiteral("nograb"),      QStringLiteral("dograb"),
                           QStringLiteral("qdebug")};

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

} // namespace

void answerCommandLine(int &argc, char *argv[])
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
