// The program's own debug lines are off by default and on with QT_LOGGING_RULES; its warnings
// always go out. Runs the built program against the simulated device.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kStartWaitMs = 30000;
// Host frames the simulator has logged before the program is stopped: the version question and
// the first periodic tasks, each of which writes debug lines when they are on.
constexpr int kFramesSeen = 20;
const QString kLinePattern = QStringLiteral("%{type}|%{message}");

} // namespace

class TestDebugLines : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
};

void TestDebugLines::lines_data()
{
    QTest::addColumn<QString>("rules");      // QT_LOGGING_RULES, empty: unset
    QTest::addColumn<bool>("simulator");     // a simulated device to talk to, or none to be found
    QTest::addColumn<QString>("waitFor");    // a line of standard error that ends the run, or empty
    QTest::addColumn<bool>("debugLines");

    QTest::newRow("default start") << QString() << true << QString() << false;
    QTest::newRow("debug on by the rules") << "default.debug=true" << true << "debug|Inserting " << true;
    QTest::newRow("rules for other categories") << "qt.widgets.debug=false" << true << QString() << false;
    QTest::newRow("warning by default") << QString() << false << "warning|tilvaron-sim did not start" << false;
}

void TestDebugLines::lines()
{
    QFETCH(QString, rules);
    QFETCH(bool, simulator);
    QFETCH(QString, waitFor);
    QFETCH(bool, debugLines);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString simLog = dir.filePath("frames.log");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_LOGGING_RULES");
    env.remove("QT_LOGGING_CONF");
    if (!rules.isEmpty())
        env.insert("QT_LOGGING_RULES", rules);
    env.insert("QT_MESSAGE_PATTERN", kLinePattern);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("CORVASEL_PLATFORM", "sim");
    env.insert("CORVASEL_SIM", simulator ? TILVARON_SIM_PROGRAM : dir.filePath("no-such-simulator"));
    env.insert("CORVASEL_SIM_ARGS", "--coaches 2 --log " + simLog);

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(CORVASEL_PROGRAM);
    QVERIFY2(program.waitForStarted(kStartWaitMs), qPrintable(program.errorString()));

    QByteArray errors;
    const auto framesLogged = [&] {
        QFile log(simLog);
        return log.open(QIODevice::ReadOnly) && log.readAll().count('\n') >= kFramesSeen;
    };
    const bool seen = QTest::qWaitFor([&] {
        errors += program.readAllStandardError();
        if (!waitFor.isEmpty())
            return errors.contains(waitFor.toUtf8());
        return framesLogged();
    }, kStartWaitMs);
    program.kill();
    program.waitForFinished(kStartWaitMs);
    errors += program.readAllStandardError();
    QVERIFY2(seen, errors.constData());

    const QStringList lines = QString::fromUtf8(errors).split('\n', Qt::SkipEmptyParts);
    const QStringList debug = lines.filter(QRegularExpression("^debug\\|"));
    if (debugLines)
        QVERIFY(!debug.isEmpty());
    else
        QVERIFY2(debug.isEmpty(), qPrintable(debug.mid(0, 5).join('\n')));
}

QTEST_GUILESS_MAIN(TestDebugLines)
#include "tst_debuglines.moc"
