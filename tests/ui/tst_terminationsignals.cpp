// A terminating signal ends the program as closing its window does: the session is stored, a
// formation write finishes the coach it is writing while the window stays, the serial port's
// lock goes, and the exit status is 0. Runs the built program against the simulator: one it
// starts itself, which it offers the firmware update, or the paced one served from here on a
// pseudo-terminal so that its coaches' memory can be looked at.
#include "programenvironment.h"
#include "ptyserver.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <signal.h>

using tilvaronsim::PtyServer;
using tilvaronsim::TilvaronSimulator;

namespace {

constexpr int kWaitMs = 60000;
constexpr int kCoaches = 3;
// Every CV of every coach before the write: no value that the write stores (CV47, the firmware
// version, keeps bit 7 clear for the presence probe).
constexpr char kUnwritten = 0x55;
// The CVs (memory indexes) that a write with primary short addressing stores in every coach,
// the output mapping CV33 to CV46 last.
const QList<int> kWrittenCvs = {0, 12, 13, 18, 19, 48, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45};

bool whole(const QByteArray &cvs)
{
    return std::all_of(kWrittenCvs.begin(), kWrittenCvs.end(), [&](int index) { return cvs.at(index) != kUnwritten; });
}

bool untouched(const QByteArray &cvs)
{
    return cvs == QByteArray(cvs.size(), kUnwritten);
}

// The serial-port lock files that name this process, in every place a lock may be.
QStringList locksHeldBy(qint64 pid)
{
    QStringList held;
    for (const QString &anyLock : tilvaronsim::serialPortLockFiles("/dev/pts/0")) {
        const QDir dir = QFileInfo(anyLock).dir();
        for (const QFileInfo &lock : dir.entryInfoList({"LCK..*"}, QDir::Files)) {
            QFile file(lock.filePath());
            if (file.open(QIODevice::ReadOnly) && file.readLine().trimmed().toLongLong() == pid)
                held.append(lock.filePath());
        }
    }
    return held;
}

using Variables = QList<std::pair<QString, QString>>;

// The program with a home of its own and the stand-in for the user preloaded; the variables
// choose the simulator and what the stand-in does.
struct Program {
    explicit Program(const Variables &variables)
    {
        QProcessEnvironment env = programEnvironment(home, CLICK_WRITE_MODULE);
        env.insert("CORVASEL_PLATFORM", "sim");
        for (const auto &[name, value] : variables)
            env.insert(name, value);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(CORVASEL_PROGRAM);
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }

    bool saidSoFar(const QByteArray &line)
    {
        readOutput();
        return output.split('\n').contains(line);
    }
    void readOutput() { output += process.readAllStandardOutput(); }
    // Waits for the end, unless an earlier look at the output has seen it already.
    bool ended() { return process.state() == QProcess::NotRunning || process.waitForFinished(kWaitMs); }

    QVariant stored(const QString &key) const
    {
        return QSettings(home.filePath(".config/Dornavel/Corvasel.conf"), QSettings::IniFormat)
            .value("Last session/" + key);
    }

    QTemporaryDir home;
    QProcess process;
    QByteArray output;
};

} // namespace

class TestTerminationSignals : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void idleWindow_data();
    void idleWindow();
    void duringFormationWrite_data();
    void duringFormationWrite();

private:
    bool startServer();
    // Ends the program with this signal; false unless it exits with status 0.
    bool endsWithStatusZero(Program &program, int signalNumber);
    void verifyNoLockLeft();

    std::unique_ptr<PtyServer> server;
};

void TestTerminationSignals::init()
{
    server = std::make_unique<PtyServer>(kCoaches);
}

bool TestTerminationSignals::startServer()
{
    server->withSimulator([](TilvaronSimulator &sim) {
        for (int i = 0; i < kCoaches; ++i) {
            sim.train().coach(i).setConsistId(i + 1);
            sim.train().coach(i).setEndMark(1);
            for (int index = 0; index < 64; ++index)
                sim.train().coach(i).memory().setCv(index, quint8(kUnwritten));
        }
        sim.setPacing(tilvaronsim::LinkPacing::usbModel());
    });
    if (!server->start()) {
        qWarning() << server->errorString();
        return false;
    }
    return true;
}

bool TestTerminationSignals::endsWithStatusZero(Program &program, int signalNumber)
{
    if (::kill(pid_t(program.process.processId()), signalNumber) != 0)
        return false;
    if (!program.ended())
        return false;
    program.readOutput();
    qDebug() << "exit status" << program.process.exitStatus() << program.process.exitCode();
    return program.process.exitStatus() == QProcess::NormalExit && program.process.exitCode() == 0;
}

void TestTerminationSignals::verifyNoLockLeft()
{
    for (const QString &lock : tilvaronsim::serialPortLockFiles(server->slavePath()))
        QVERIFY2(!QFile::exists(lock), qPrintable(lock));
}

void TestTerminationSignals::idleWindow_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// Connected to a simulator the program started, the update question open, the timers' traffic
// going.
void TestTerminationSignals::idleWindow()
{
    QFETCH(int, signalNumber);
    QTemporaryDir logDir;
    const QString frameLog = logDir.filePath("frames.log");
    const auto framesLogged = [&] {
        QFile log(frameLog);
        return log.open(QIODevice::ReadOnly) ? log.readAll().count('\n') : 0;
    };
    Program program({{"CORVASEL_SIM", TILVARON_SIM_PROGRAM},
                     {"CORVASEL_SIM_ARGS", QString("--coaches %1 --log %2").arg(kCoaches).arg(frameLog)},
                     {"CORVASEL_TEST_LEAVE_QUESTION", "1"}});
    QVERIFY2(program.process.waitForStarted(kWaitMs), qPrintable(program.process.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(program.saidSoFar("question open: Firmware Update"), kWaitMs);
    const qsizetype framesAtQuestion = framesLogged();
    QTRY_VERIFY_WITH_TIMEOUT(framesLogged() > framesAtQuestion, kWaitMs);
    const qint64 pid = program.process.processId();
    QVERIFY(!locksHeldBy(pid).isEmpty());

    QVERIFY2(!program.saidSoFar("question closed"), "the question was open when the signal came");
    QVERIFY(endsWithStatusZero(program, signalNumber));
    QVERIFY(program.saidSoFar("question closed"));
    QCOMPARE(locksHeldBy(pid), QStringList());
    QVERIFY(program.stored("Window geometry").isValid());
}

void TestTerminationSignals::duringFormationWrite_data()
{
    QTest::addColumn<bool>("closeWindow"); // else SIGTERM
    QTest::newRow("SIGTERM") << false;
    QTest::newRow("window closed") << true;
}

// Ended while the first coach is being written: the window stays until that coach is written
// whole, the last one is not written at all, and no coach in part; no message box opened on the
// way out.
void TestTerminationSignals::duringFormationWrite()
{
    QFETCH(bool, closeWindow);
    QVERIFY(startServer());
    Program program({{"CORVASEL_SIM_PTY", server->slavePath()}, {"CORVASEL_TEST_COACHES", QString::number(kCoaches)}});
    QVERIFY2(program.process.waitForStarted(kWaitMs), qPrintable(program.process.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(program.saidSoFar("writing"), kWaitMs);

    // Sent while the device is held between two frames, with the first coach begun and the
    // second not.
    bool ended = false;
    const auto cvsOf = [](TilvaronSimulator &sim, int coach) { return sim.train().coach(coach).memory().cv(); };
    QTRY_VERIFY_WITH_TIMEOUT(ended || server->withSimulator([&](TilvaronSimulator &sim) {
        if (untouched(cvsOf(sim, 0)) || !untouched(cvsOf(sim, 1)))
            return false;
        if (closeWindow)
            ended = program.process.write("close\n") > 0 && program.process.waitForBytesWritten(kWaitMs);
        else
            ended = ::kill(pid_t(program.process.processId()), SIGTERM) == 0;
        return ended;
    }), kWaitMs);

    QTRY_VERIFY_WITH_TIMEOUT(program.saidSoFar("window gone"), kWaitMs);
    QVERIFY2(whole(server->withSimulator([&](TilvaronSimulator &sim) { return cvsOf(sim, 0); })),
             "the window went before the coach was written");
    QVERIFY(program.ended());
    program.readOutput();
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    verifyNoLockLeft();
    QVERIFY2(!program.output.contains("box: "), program.output.constData());

    const QList<QByteArray> cvs = server->withSimulator([&](TilvaronSimulator &sim) {
        QList<QByteArray> all;
        for (int coach = 0; coach < kCoaches; ++coach)
            all.append(cvsOf(sim, coach));
        return all;
    });
    QVERIFY(whole(cvs.at(0)));
    QVERIFY(untouched(cvs.last()));
    for (int coach = 0; coach < kCoaches; ++coach)
        QVERIFY2(whole(cvs.at(coach)) || untouched(cvs.at(coach)), qPrintable(QString("coach %1 in part").arg(coach + 1)));
}

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
