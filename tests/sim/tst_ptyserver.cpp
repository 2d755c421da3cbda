/*
 * Runs the simulator behind a pseudo-terminal, in-process through PtyServer and as the standalone
 * executable, and talks to it through QSerialPort as a client would. Helpers open the port at 9600
 * baud 8N1 and collect bytes until a size or a deadline is reached. A trailing version request
 * serves as a marker: the device answers in order, so once its reply arrives every earlier reply
 * has arrived too. Simulator state is set and read back through withSimulator, while the
 * executable is checked for its lifecycle and for how it refuses bad options.
 */
#include "ptyserver.h"
#include "simtestutil.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace tilvaronsim;
using namespace simtest;

namespace {

// Opens first, then sets the line; the && chain returns false at the first setter that fails.
bool openLikeTheDevice(QSerialPort &port, const QString &path)
{
    port.setPortName(path);
    if (!port.open(QIODevice::ReadWrite))
        return false;
    return port.setBaudRate(QSerialPort::Baud9600) && port.setDataBits(QSerialPort::Data8)
           && port.setParity(QSerialPort::NoParity) && port.setStopBits(QSerialPort::OneStop)
           && port.setFlowControl(QSerialPort::NoFlowControl);
}

// Everything that arrives within the time, at least until `atLeast` bytes are there.
QByteArray readFor(QSerialPort &port, int ms, qsizetype atLeast = -1)
{
    // With atLeast at -1 the loop reads until the deadline; otherwise it returns once that many
    // bytes are in, e.g. 43 for a version reply, or at the deadline with fewer.
    QByteArray got;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && (atLeast < 0 || got.size() < atLeast)) {
        // Buffered bytes are read without waiting; the wait gets at least 1 ms, so it is never
        // given zero or a negative time.
        if (port.bytesAvailable() > 0 || port.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            got += port.readAll();
    }
    // A last readAll picks up bytes that came in after the loop's final check.
    return got + port.readAll();
}

// Bounds of waits only, generous for a loaded machine.
constexpr int kWaitMs = 30000;
// The version reply size includes its 4-byte header, as roundTripThroughServer checks.
constexpr qsizetype kVersionReplySize = 43;
constexpr qsizetype kAckReplySize = 16; // header and record

// The replies to what was written before, ended by a version request: the device answers in
// order, so its reply marks that nothing more is coming. Returns them with the version reply last.
QByteArray repliesUpToVersion(QSerialPort &port, qsizetype expectedBytes)
{
    port.write(simpleCommand('V'));
    // The threshold counts the earlier replies plus the version reply, so the read stops once the
    // marker can be complete.
    return readFor(port, kWaitMs, expectedBytes + kVersionReplySize);
}

} // namespace

class TestPtyServer : public QObject
{
    Q_OBJECT

private slots:
    void roundTripThroughServer();
    void writesReachTheCoachMemories();
    void unplugClosesTheLink();
    void executableServesUntilStdinCloses();
    void executableRejectsBadOptions_data();
    void executableRejectsBadOptions();
};

void TestPtyServer::roundTripThroughServer()
{
    PtyServer server(2);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(server.slavePath().startsWith(QLatin1String("/dev/")));
    QSerialPort port;
    QVERIFY2(openLikeTheDevice(port, server.slavePath()), qPrintable(port.errorString()));

    QCOMPARE(port.write(simpleCommand('V')), 4);
    const QByteArray version = readFor(port, kWaitMs, kVersionReplySize);
    QCOMPARE(version.left(4), header('v', kVersionReplySize));
    QCOMPARE(version.size(), kVersionReplySize);

    // An acknowledgement-detection frame gets exactly one reply, also when nothing answers.
    port.write(ackFrame(hex("fc02000000"), 50000, 15) + ackFrame(hex("040f")));
    QByteArray got = repliesUpToVersion(port, 2 * kAckReplySize);
    QCOMPARE(got.right(kVersionReplySize), version);
    // Chopping the trailing version reply leaves only the acknowledgement replies to split.
    got.chop(kVersionReplySize);
    const QList<Reply> replies = splitReplies(got);
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(0).tag, 'a');
    QCOMPARE(AckRecord::fromBytes(replies.at(0).content).status, quint8(2));
    QCOMPARE(replies.at(1).tag, 'a');
    QCOMPARE(AckRecord::fromBytes(replies.at(1).content).status, quint8(0));
}

void TestPtyServer::writesReachTheCoachMemories()
{
    PtyServer server(3);
    // Configured before start, so the third coach already has consist ID 3 when the frames arrive.
    server.withSimulator([](TilvaronSimulator &sim) { sim.train().coach(2).setConsistId(3); });
    QVERIFY(server.start());
    QSerialPort port;
    QVERIFY2(openLikeTheDevice(port, server.slavePath()), qPrintable(port.errorString()));

    port.write(plainFrame(kyr(0xE3, 0, 'K')) + plainFrame(kyr(0xC3, 48, 0x02)) + simpleCommand('V'));
    QVERIFY(!readFor(port, kWaitMs, kVersionReplySize).isEmpty()); // the version reply comes after both writes
    // withSimulator also returns the lambda's result, so the memory is read back through the
    // server.
    const auto [text, cv49] = server.withSimulator([](TilvaronSimulator &sim) {
        const DecoderMemory &m = sim.train().coach(2).memory();
        return std::pair(m.textId(), quint8(m.cv().at(48)));
    });
    QCOMPARE(text.left(1), QByteArray("K"));
    QCOMPARE(cv49, quint8(2));
    // Three frames: the two writes and the version request.
    QCOMPARE(server.withSimulator([](TilvaronSimulator &sim) { return sim.framesReceived(); }), 3);
}

void TestPtyServer::unplugClosesTheLink()
{
    PtyServer server;
    QVERIFY(server.start());
    QSerialPort port;
    QVERIFY2(openLikeTheDevice(port, server.slavePath()), qPrintable(port.errorString()));
    QSignalSpy unplugged(&server, &PtyServer::unplugged);
    QSignalSpy errors(&port, &QSerialPort::errorOccurred);

    server.unplug();
    // isPlugged turns false at once, while the signal and the port's error arrive later through
    // the event loop, hence the QTRY waits.
    QVERIFY(!server.isPlugged());
    QTRY_COMPARE_WITH_TIMEOUT(unplugged.count(), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(errors.begin(), errors.end(), [](const QList<QVariant> &args) {
        return args.at(0).value<QSerialPort::SerialPortError>() != QSerialPort::NoError;
    }), kWaitMs);

    // A fault plan can pull the plug on its own.
    PtyServer faulty;
    FaultPlan plan;
    plan.unplugAfterFrame = 1;
    faulty.withSimulator([&plan](TilvaronSimulator &sim) { sim.setFaults(plan); });
    QVERIFY(faulty.start());
    QSignalSpy faultyUnplugged(&faulty, &PtyServer::unplugged);
    QSerialPort second;
    QVERIFY2(openLikeTheDevice(second, faulty.slavePath()), qPrintable(second.errorString()));
    second.write(simpleCommand('V'));
    // Waiting until the request has left the port ensures the frame was sent before the unplug is
    // awaited.
    QTRY_COMPARE_WITH_TIMEOUT(second.bytesToWrite(), 0, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(faultyUnplugged.count(), 1, kWaitMs);
    QVERIFY(!faulty.isPlugged());
}

void TestPtyServer::executableServesUntilStdinCloses()
{
    QProcess sim;
    sim.setProgram(QStringLiteral(TILVARON_SIM_EXE));
    // "--log -" sends the log to standard error, which the test reads at the end.
    sim.setArguments({QStringLiteral("--coaches"), QStringLiteral("2"), QStringLiteral("--fw-minor"), QStringLiteral("7"),
                      QStringLiteral("--log"), QStringLiteral("-")});
    sim.start();
    QVERIFY2(sim.waitForStarted(kWaitMs), qPrintable(sim.errorString()));
    QDeadlineTimer deadline(kWaitMs);
    // The executable prints its terminal path as the first line on standard output.
    while (!sim.canReadLine() && !deadline.hasExpired())
        sim.waitForReadyRead(100);
    const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
    QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));

    {
        QSerialPort port;
        QVERIFY2(openLikeTheDevice(port, path), qPrintable(port.errorString()));
        port.write(simpleCommand('V'));
        const QByteArray version = readFor(port, kWaitMs, kVersionReplySize);
        QCOMPARE(version.size(), kVersionReplySize);
        // The 16-bit little-endian value at offset 6 of the version reply is the minor version
        // given by --fw-minor.
        QCOMPARE(readLe16(version.constData() + 6), quint16(7));
        port.write(ackFrame(hex("030f")));
        QByteArray got = repliesUpToVersion(port, kAckReplySize);
        QCOMPARE(got.right(kVersionReplySize), version);
        got.chop(kVersionReplySize);
        const QList<Reply> replies = splitReplies(got);
        QCOMPARE(replies.size(), 1);
        // Status 2 here matches that of the first frame in roundTripThroughServer.
        QCOMPARE(AckRecord::fromBytes(replies.first().content).status, quint8(2));
    }

    // Closing stdin is what ends the executable, which must then exit normally with code 0.
    sim.closeWriteChannel();
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    const QByteArray log = sim.readAllStandardError();
    QVERIFY2(log.contains("rx 56 00 00 00"), log.constData());
    QVERIFY(log.contains("tx 61 00 10 00"));
}

void TestPtyServer::executableRejectsBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("too many coaches") << QStringList{"--coaches", "32"} << "--coaches";
    QTest::newRow("unknown option") << QStringList{"--colour"} << "colour";
    QTest::newRow("stray argument") << QStringList{"/dev/ttyS0"} << "unexpected argument";
}

void TestPtyServer::executableRejectsBadOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QProcess sim;
    sim.start(QStringLiteral(TILVARON_SIM_EXE), arguments);
    QVERIFY(sim.waitForFinished(kWaitMs));
    // Each bad option ends the process with exit code 64 before it prints a path.
    QCOMPARE(sim.exitCode(), 64);
    QVERIFY(sim.readAllStandardOutput().isEmpty()); // no path: nobody may try to connect
    const QString err = QString::fromLocal8Bit(sim.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestPtyServer)
#include "tst_ptyserver.moc"
