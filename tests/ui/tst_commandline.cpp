// The program's answers to its command line, given before any display is opened: Qt's own
// options pass on to the application object, each taking a value exactly where Qt takes one,
// and anything else is refused.
#include "programenvironment.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kRunWaitMs = 60000;
// A word that is refused whenever the parser reads it as an option.
const QString kUnknown = QStringLiteral("--no-such-option");

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void applicationGetsWhatQtLeaves_data();
    void applicationGetsWhatQtLeaves();
};

void TestCommandLine::answers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // standard output, or the start of standard error when refused

    const QString version = QStringLiteral("Corvasel " CORVASEL_VERSION "\n");
    QTest::newRow("version") << QStringList{"--version"} << 0 << version;
    QTest::newRow("unknown option") << QStringList{kUnknown, "--version"} << 1 << "Unknown option 'no-such-option'.";

    // Each takes the next word as its value, whatever that word looks like, with one dash or two.
    for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                             "qwindowicon", "qwindowtitle", "session", "display", "geometry", "title", "icon",
                             "name", "visual", "style", "stylesheet", "qmljsdebugger"}) {
        const QString option = u'-' + QString::fromLatin1(name);
        QTest::addRow("%s with a value", name) << QStringList{option, "x", "--version"} << 0 << version;
        QTest::addRow("%s takes an option-like value", name) << QStringList{option, kUnknown, "--version"} << 0 << version;
        QTest::addRow("-%s", name) << QStringList{u'-' + option, kUnknown, "--version"} << 0 << version;
    }
    // Given as the last word, with no value after it: the parser refuses nothing it was not given.
    for (const char *name : {"title", "platform", "visual"}) {
        QTest::addRow("%s as the last word", name) << QStringList{"--version", u'-' + QString::fromLatin1(name)} << 0
                                                   << version;
    }
    // Only these take their value after '=' as well; the others' "-name=value" Qt leaves alone.
    for (const char *name : {"style", "stylesheet", "qmljsdebugger"})
        QTest::addRow("%s=value", name) << QStringList{QStringLiteral("-%1=x").arg(name), "--version"} << 0 << version;
    for (const char *name : {"platform", "title", "icon", "name", "visual", "display", "geometry", "session"}) {
        QTest::addRow("%s=value refused", name) << QStringList{QStringLiteral("-%1=x").arg(name), "--version"} << 1
                                               << QStringLiteral("Unknown option '%1'.").arg(name);
    }

    // These take no value: the next word is read on its own.
    for (const char *name : {"reverse", "widgetcount", "testability", "qdevel", "nograb", "dograb", "qdebug"}) {
        const QString option = u'-' + QString::fromLatin1(name);
        QTest::addRow("%s", name) << QStringList{option, "--version"} << 0 << version;
        QTest::addRow("-%s", name) << QStringList{u'-' + option, "--version"} << 0 << version;
        QTest::addRow("%s takes no value", name) << QStringList{option, kUnknown} << 1
                                                 << "Unknown option 'no-such-option'.";
        QTest::addRow("%s=value refused", name) << QStringList{option + "=x", "--version"} << 1
                                                << QStringLiteral("Unexpected value after '%1'.").arg(option);
    }

    // Options that Qt 6 no longer takes (Qt 5's X11 ones) are refused like any other.
    for (const char *name : {"sync", "fn", "bg", "cmap", "im", "graphicssystem"}) {
        QTest::addRow("%s refused", name) << QStringList{u'-' + QString::fromLatin1(name), "--version"} << 1
                                          << QStringLiteral("Unknown option '%1'.").arg(name);
    }
}

void TestCommandLine::answers()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    // No display to reach: an option answered too late would end the program differently.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(name);
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(CORVASEL_PROGRAM, arguments);
    QVERIFY2(program.waitForFinished(kRunWaitMs), qPrintable(program.errorString()));
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    if (exitCode == 0)
        QCOMPARE(out, output);
    else
        QVERIFY2(errors.contains(": " + output), qPrintable(errors));
}

// What the application object that runs the window is given, after the command line has been
// answered: Qt's core takes the QML debugger's option out before the answer is given, and the
// application object sees the words that are left, each once and in order.
void TestCommandLine::applicationGetsWhatQtLeaves_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("left");

    QTest::newRow("words only") << QStringList{"a", "b"} << QStringList{"a", "b"};
    QTest::newRow("qmljsdebugger=value first")
        << QStringList{"-qmljsdebugger=port:1234", "a", "b"} << QStringList{"a", "b"};
    QTest::newRow("qmljsdebugger value between words")
        << QStringList{"a", "-qmljsdebugger", "port:1234", "b", "c"} << QStringList{"a", "b", "c"};
    QTest::newRow("--qmljsdebugger=value last") << QStringList{"a", "--qmljsdebugger=port:1234"} << QStringList{"a"};
    QTest::newRow("style") << QStringList{"-style", "Fusion", "a"} << QStringList{"a"};
}

void TestCommandLine::applicationGetsWhatQtLeaves()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, left);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home, PRINT_ARGUMENTS_MODULE));
    program.start(CORVASEL_PROGRAM, arguments);
    QVERIFY2(program.waitForFinished(kRunWaitMs), qPrintable(program.errorString()));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QStringList given;
    for (const QString &line : QString::fromUtf8(program.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(QLatin1String("argument: ")))
            given.append(line.sliced(10));
    }
    QCOMPARE(given, left);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
