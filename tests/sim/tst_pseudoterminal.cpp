// Every pseudo-terminal that the simulator or a test opens is one the serial port will open: a
// terminal whose lock file cannot be taken is passed over, a lock whose owner has gone is cleared.
#include "device/ptypair.h"
#include "pseudoterminal.h"
#include "ptyserver.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSerialPort>
#include <QSysInfo>
#include <QTest>

#include <memory>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tilvaronsim;

namespace {

constexpr int kWaitMs = 30000;

// How a terminal's lock file stands.
enum class Lock {
    None,
    HeldByARunningProcess, // this test's own
    LeftByAGoneProcess,    // which this user may clear
    LeftNotToBeCleared,    // by a gone process, while another process is clearing it
};

// The id of a process that has ended and been reaped.
qint64 goneProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A lock of the given kind on a terminal, in every lock directory the serial port may use and
// this user may write to; what is left of it is removed at the end.
class PlantedLock
{
public:
    PlantedLock(const QString &terminalPath, Lock kind)
    {
        const qint64 gone = goneProcessId();
        for (const QString &file : serialPortLockFiles(terminalPath)) {
            if (kind == Lock::None || !QFileInfo(QFileInfo(file).path()).isWritable())
                continue;
            m_files.append(file);
            if (kind == Lock::HeldByARunningProcess) {
                hold(file);
                continue;
            }
            // As the serial port writes it: process id, program and host.
            QFile lock(file);
            if (lock.open(QIODevice::WriteOnly | QIODevice::Truncate))
                lock.write(QByteArray::number(gone) + "\ncorvasel\n" + QSysInfo::machineHostName().toUtf8() + '\n');
            // A process clearing a stale lock holds this one meanwhile.
            if (kind == Lock::LeftNotToBeCleared)
                hold(file + QStringLiteral(".rmlock"));
        }
    }
    ~PlantedLock()
    {
        m_held.clear();
        for (const QString &file : std::as_const(m_files))
            QFile::remove(file);
    }
    PlantedLock(const PlantedLock &) = delete;
    PlantedLock &operator=(const PlantedLock &) = delete;

    bool planted() const { return !m_files.isEmpty(); }
    bool anyLeft() const
    {
        return std::any_of(m_files.begin(), m_files.end(), [](const QString &file) { return QFileInfo::exists(file); });
    }

private:
    void hold(const QString &file)
    {
        auto lock = std::make_unique<QLockFile>(file);
        if (lock->tryLock(0))
            m_held.push_back(std::move(lock));
    }

    QStringList m_files;
    std::vector<std::unique_ptr<QLockFile>> m_held;
};

// The ways the simulator and the tests open a terminal; each gives the path that a port opens
// and keeps the terminal while `keep` lives.
enum class Opener { Server, Pair, Stub };

QString openTerminal(Opener opener, std::shared_ptr<void> &keep)
{
    switch (opener) {
    case Opener::Server: {
        auto server = std::make_shared<PtyServer>();
        keep = server;
        return server->start() ? server->slavePath() : server->errorString();
    }
    case Opener::Pair: {
        auto pair = std::make_shared<PtyPair>();
        keep = pair;
        return pair->isValid() ? pair->slavePath() : pair->errorString();
    }
    case Opener::Stub: {
        // It serves until its input closes.
        const std::shared_ptr<QProcess> stub(new QProcess, [](QProcess *process) {
            process->closeWriteChannel();
            process->waitForFinished(kWaitMs);
            delete process;
        });
        keep = stub;
        stub->start(QStringLiteral(PTY_STUB_PATH), QStringList());
        if (!stub->waitForStarted(kWaitMs))
            return stub->errorString();
        while (!stub->canReadLine() && stub->waitForReadyRead(kWaitMs)) {
        }
        return QString::fromLocal8Bit(stub->readLine()).trimmed();
    }
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Lock)
Q_DECLARE_METATYPE(Opener)

class TestPseudoTerminal : public QObject
{
    Q_OBJECT

private slots:
    void lockAsTheSerialPortSeesIt_data();
    void lockAsTheSerialPortSeesIt();
    void terminalStillLockedIsPassedOver_data();
    void terminalStillLockedIsPassedOver();
};

void TestPseudoTerminal::lockAsTheSerialPortSeesIt_data()
{
    QTest::addColumn<Lock>("lock");
    QTest::addColumn<bool>("refuses");
    QTest::addColumn<bool>("lockLeft");

    QTest::newRow("no lock") << Lock::None << false << false;
    QTest::newRow("held by a running process") << Lock::HeldByARunningProcess << true << true;
    QTest::newRow("left by a gone process: cleared") << Lock::LeftByAGoneProcess << false << false;
    QTest::newRow("left by a gone process, not to be cleared") << Lock::LeftNotToBeCleared << true << true;
}

// Asked of a terminal that does not exist, so that no other process can have its number.
void TestPseudoTerminal::lockAsTheSerialPortSeesIt()
{
    QFETCH(Lock, lock);
    QFETCH(bool, refuses);
    QFETCH(bool, lockLeft);

    const QString terminal = QStringLiteral("/dev/pts/lock-test-%1").arg(QCoreApplication::applicationPid());
    const PlantedLock planted(terminal, lock);
    if (lock != Lock::None && !planted.planted())
        QSKIP("no lock directory is writable here");

    QCOMPARE(serialPortLockRefuses(terminal), refuses);
    QCOMPARE(planted.anyLeft(), lockLeft);
}

void TestPseudoTerminal::terminalStillLockedIsPassedOver_data()
{
    QTest::addColumn<Opener>("opener");
    QTest::addColumn<Lock>("lock");

    const std::pair<const char *, Opener> openers[] = {
        {"pty server", Opener::Server},
        {"test terminal", Opener::Pair},
        {"stand-in simulator", Opener::Stub},
    };
    for (const auto &[name, opener] : openers) {
        QTest::addRow("%s, held by a running process", name) << opener << Lock::HeldByARunningProcess;
        QTest::addRow("%s, left not to be cleared", name) << opener << Lock::LeftNotToBeCleared;
    }
}

// A new pseudo-terminal gets the lowest free number: the one just let go, whose lock the serial
// port cannot take.
void TestPseudoTerminal::terminalStillLockedIsPassedOver()
{
    QFETCH(Opener, opener);
    QFETCH(Lock, lock);

    // Locked while this test still holds the terminal, then let go: a process of another test
    // that gets the number first finds it locked too, and passes over it as it must, instead of
    // opening it just before the lock comes and then failing to lock its port.
    std::optional<PlantedLock> planted;
    {
        PseudoTerminal first;
        QVERIFY2(first.isOpen(), qPrintable(first.errorString()));
        planted.emplace(first.terminalPath(), lock);
    }
    if (!planted->planted())
        QSKIP("no lock directory is writable here");

    std::shared_ptr<void> keep;
    const QString path = openTerminal(opener, keep);
    QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));
    QSerialPort port(path);
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(path + ": " + port.errorString()));
}

QTEST_GUILESS_MAIN(TestPseudoTerminal)
#include "tst_pseudoterminal.moc"
