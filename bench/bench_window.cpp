// The application's window (offscreen) against the paced simulator, as a user meets it: the
// timers' traffic, the user's work beside it, closing and unplugging. One pacing model per run:
//
//   bench_window [--pacing serial|usb] [--idle-seconds S] [--cpu-seconds S] [--skip-large-write]
//                [--only close|removal|read|write|cpu|queue|write31|exit|key]
//
// Prints one line per figure: name value target ok|over. The simulator runs as its own process
// (the sim platform starts it), so the CPU figure is the application's alone. The figures that
// run to the end of the process ("exit") start this program again as a child that closes its
// window and ends as the application does (--child txtid|write31).
#include "linkfloor.h"
#include "mainwindow.h"
#include "simbackend.h"
#include "tasks/kyr/dcctaskkyrconfigtrainformation.h"
#include "tasks/kyr/dcctaskkyrreadbyte.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

namespace {

using linkfloor::Link;

constexpr int kConnectWaitMs = 20000;
constexpr int kCvRows = 64;
constexpr int kReadsBeforeClose = 8;

const std::type_index kConfigTask(typeid(DccTaskKyrConfigTrainFormation));
const std::type_index kReadTask(typeid(DccTaskKyrReadByte));

constexpr int kKeyPresses = 6;
constexpr qint64 kChildLimitMs = 1'800'000;
const QByteArray kChildMark("#child ");

// The system-wide monotonic clock, shared with the child process.
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs the event loop until pred holds (looked at every 20 ms) or the time is up. The event
// loop sleeps in between, so that the benchmark adds next to nothing to the CPU figure.
bool spinUntil(const std::function<bool()> &pred, qint64 ms)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start();
    deadline.start(std::chrono::milliseconds(ms));
    loop.exec();
    return pred();
}

void spinFor(qint64 ms)
{
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One window against one freshly started simulator with `coaches` coaches holding IDs 1 to N.
class Session
{
public:
    Session(int coaches, const QString &pacing) : coaches(coaches)
    {
        QStringList ids, marks;
        for (int i = 1; i <= coaches; ++i) {
            ids.append(QString::number(i));
            marks.append(QStringLiteral("1"));
        }
        QString args = QStringLiteral("--coaches %1 --magnet-pace 0 --pacing %2").arg(coaches).arg(pacing);
        if (coaches > 0)
            args += QStringLiteral(" --consist-ids %1 --end-marks %2").arg(ids.join(','), marks.join(','));
        qputenv(platform::SimBackend::kArgumentsVariable, args.toUtf8());
        sim = platform::installBackend(std::make_unique<platform::SimBackend>());

        window = std::make_unique<MainWindow>();
        comm = window->findChild<TilvaronComm *>();
        // The simulated firmware is older than the embedded one: no question in a benchmark.
        QObject::disconnect(comm, &DeviceComm::obsoleteFw, nullptr, nullptr);
        clock.start();

        // The worker's own view: which task sends each frame, and when tasks end.
        QObject::connect(&comm->taskWorker, qOverload<std::type_index, bool>(&TaskWorker::taskStatusChanged), comm,
                         [this](std::type_index type, bool running) {
                             QMutexLocker locker(&mutex);
                             if (running) {
                                 stack.push_back(type);
                                 return;
                             }
                             if (!stack.empty())
                                 stack.pop_back();
                             ++ended[type];
                             lastEndNs[type] = clock.nsecsElapsed();
                         }, Qt::DirectConnection);
        QObject::connect(comm, &DeviceComm::writeDataRequest, comm, [this](const QByteArray &frame) {
            if (QThread::currentThread() != &comm->taskWorker)
                return;
            QMutexLocker locker(&mutex);
            if (!stack.empty())
                frames[stack.back()].append(frame);
            timedFrames.append({clock.nsecsElapsed(), frame});
        }, Qt::DirectConnection);
        QObject::connect(comm, &DeviceComm::signalEvent, comm, [this](QSharedPointer<TilvaronEvent> event) {
            if (auto c = event.dynamicCast<TilvaronConnection>())
                state = c->state;
            if (event.dynamicCast<DccTxtId>())
                ++txtIdEvents;
            if (auto p = event.dynamicCast<DccMsgIdProgress>()) {
                progressCoach = p->consistId;
                progressValue = p->value;
                if (p->consistId == 1 && p->value == p->maximum)
                    firstCoachDoneNs = clock.nsecsElapsed();
            }
        }, Qt::DirectConnection);

        window->startDeviceDetection();
        window->show();
        ok = spinUntil([this] { return state == 2; }, kConnectWaitMs);
        if (!ok)
            return;
        // As after a scan: every coach known, present, its text ID read.
        for (int id = 1; id <= coaches; ++id) {
            deliver(KyrConsistIdPresent(id, 1, true));
            deliver(DccTxtId(QByteArray("Coach ") + QByteArray::number(id), id));
        }
    }

    ~Session()
    {
        window.reset();
    }

    void deliver(const TilvaronEvent &event)
    {
        QMetaObject::invokeMethod(window.get(), "onTilvaronEvent", Q_ARG(QSharedPointer<TilvaronEvent>, event.clone()));
    }

    int endedOf(std::type_index type)
    {
        QMutexLocker locker(&mutex);
        return ended[type];
    }
    qint64 lastEndOf(std::type_index type)
    {
        QMutexLocker locker(&mutex);
        return lastEndNs[type];
    }
    QList<QByteArray> framesOf(std::type_index type)
    {
        QMutexLocker locker(&mutex);
        return frames[type];
    }
    // When the worker first emitted this frame at or after a time; -1 if it has not.
    qint64 frameSentAt(const QByteArray &frame, qint64 fromNs)
    {
        QMutexLocker locker(&mutex);
        for (const auto &[at, sent] : timedFrames)
            if (at >= fromNs && sent == frame)
                return at;
        return -1;
    }

    void readCvs(uint consistId)
    {
        QMetaObject::invokeMethod(window.get(), "onReadTrainCarCvs", Q_ARG(uint, consistId));
    }

    // Closes the window and destroys it as main does; seconds from the close.
    qint64 closeNs()
    {
        const qint64 at = clock.nsecsElapsed();
        window->close();
        window.reset();
        return clock.nsecsElapsed() - at;
    }

    const int coaches;
    platform::SimBackend *sim = nullptr;
    std::unique_ptr<MainWindow> window;
    TilvaronComm *comm = nullptr;
    QElapsedTimer clock;
    bool ok = false;
    std::atomic<int> state{-1};
    qint64 unpluggedAt = 0;
    std::atomic<int> txtIdEvents{0};
    std::atomic<int> progressCoach{0};
    std::atomic<int> progressValue{0};
    std::atomic<qint64> firstCoachDoneNs{0};

private:
    QMutex mutex; // guards what the worker thread records
    std::vector<std::type_index> stack;
    std::map<std::type_index, int> ended;
    std::map<std::type_index, qint64> lastEndNs;
    std::map<std::type_index, QList<QByteArray>> frames;
    QList<std::pair<qint64, QByteArray>> timedFrames;
};

class Report
{
public:
    explicit Report(QString prefix) : prefix(std::move(prefix)) {}

    // Lower is better for every figure here.
    void line(const QString &name, double value, double target, const char *format = "%.3f")
    {
        const QString v = QString::asprintf(format, value);
        std::printf("%s.%s %s %g %s\n", qPrintable(prefix), qPrintable(name), qPrintable(v), target,
                    value <= target ? "ok" : "over");
        std::fflush(stdout);
    }
    void failed(const QString &name, const QString &why)
    {
        std::printf("%s.%s failed - over (%s)\n", qPrintable(prefix), qPrintable(name), qPrintable(why));
        std::fflush(stdout);
    }

private:
    QString prefix;
};

void formationWrite(Report &report, const QString &pacing, Link link, int coaches, double target)
{
    const QString name = QStringLiteral("formation_write_%1_coaches_wall_per_floor").arg(coaches);
    Session s(coaches, pacing);
    if (!s.ok)
        return report.failed(name, QStringLiteral("no connection"));
    spinFor(1000); // the timers' traffic is under way, as when a user clicks
    auto *write = s.window->findChild<QPushButton *>(QStringLiteral("pushButtonWriteConfig"));
    if (!write || !write->isEnabled())
        return report.failed(name, QStringLiteral("write button disabled"));
    const qint64 start = s.clock.nsecsElapsed();
    write->click();
    if (!spinUntil([&] { return s.endedOf(kConfigTask) >= 1; }, 3'600'000))
        return report.failed(name, QStringLiteral("did not end"));
    const double wallUs = double(s.lastEndOf(kConfigTask) - start) / 1e3;
    const double floor = linkfloor::floorUs(s.framesOf(kConfigTask), link);
    std::printf("#   write of %d coaches: %.1f s wall, %.1f s floor\n", coaches, wallUs / 1e6, floor / 1e6);
    report.line(name, wallUs / floor, target);
}

void cvRead(Report &report, const QString &pacing, Link link)
{
    const QString name = QStringLiteral("cv_read_64_wall_per_floor");
    Session s(3, pacing);
    if (!s.ok)
        return report.failed(name, QStringLiteral("no connection"));
    spinFor(1000);
    const qint64 start = s.clock.nsecsElapsed();
    s.readCvs(1);
    if (!spinUntil([&] { return s.endedOf(kReadTask) >= kCvRows; }, 600'000))
        return report.failed(name, QStringLiteral("did not end"));
    const double wallUs = double(s.lastEndOf(kReadTask) - start) / 1e3;
    const double floor = linkfloor::floorUs(s.framesOf(kReadTask), link);
    std::printf("#   64-CV read: %.2f s wall, %.2f s floor\n", wallUs / 1e6, floor / 1e6);
    report.line(name, wallUs / floor, 1.3);
}

// Starts a 64-CV read of coach 1 and waits until some reads have ended; with unplug, then
// unplugs the device and waits until the window has been told. False (reported) on failure.
bool readUntilMidway(Session &s, Report &report, const QString &name, bool unplug)
{
    if (!s.ok) {
        report.failed(name, QStringLiteral("no connection"));
        return false;
    }
    s.readCvs(1);
    if (!spinUntil([&] { return s.endedOf(kReadTask) >= kReadsBeforeClose; }, 120'000)) {
        report.failed(name, QStringLiteral("reads did not start"));
        return false;
    }
    if (!unplug)
        return true;
    s.unpluggedAt = s.clock.nsecsElapsed();
    s.sim->unplug();
    if (!spinUntil([&] { return s.state == -1; }, 10'000)) {
        report.failed(name, QStringLiteral("removal not seen"));
        return false;
    }
    return true;
}

// Closing during a 64-CV read: from the close (or the running task's end, if later) to the
// window's destruction, after which main returns.
void closeDuringRead(Report &report, const QString &pacing, bool unplugFirst)
{
    const QString name = unplugFirst ? QStringLiteral("close_during_cv_read_device_gone_s")
                                     : QStringLiteral("close_during_cv_read_beyond_running_task_s");
    Session s(3, pacing);
    if (!readUntilMidway(s, report, name, unplugFirst))
        return;
    const qint64 closeAt = s.clock.nsecsElapsed();
    const qint64 took = s.closeNs();
    const qint64 runningEnd = s.lastEndOf(kReadTask);
    const qint64 from = unplugFirst ? closeAt : qMax(closeAt, runningEnd);
    std::printf("#   close: %.3f s in all, %d of 64 reads ended\n", double(took) / 1e9, s.endedOf(kReadTask));
    report.line(name, double(closeAt + took - from) / 1e9, 2.0);
}

// After the device's removal during a 64-CV read, until every read has ended.
void removalDuringRead(Report &report, const QString &pacing)
{
    const QString name = QStringLiteral("unplug_during_cv_read_to_all_ended_s");
    Session s(3, pacing);
    if (!readUntilMidway(s, report, name, true))
        return;
    if (!spinUntil([&] { return s.endedOf(kReadTask) >= kCvRows; }, 300'000))
        return report.failed(name, QStringLiteral("reads did not end"));
    // From the unplugging: the simulator's exit and the hang-up are part of it.
    report.line(name, double(s.lastEndOf(kReadTask) - s.unpluggedAt) / 1e9, 2.0);
}

// A function key while 31 coaches are present: from the click to the worker's emitting the
// key's first packet; the worst of several clicks at different moments of the presence check.
void keyPress(Report &report, const QString &pacing)
{
    const QString name = QStringLiteral("key_press_to_packet_31_coaches_s");
    Session s(31, pacing);
    if (!s.ok)
        return report.failed(name, QStringLiteral("no connection"));
    spinFor(2000); // the presence check is under way
    QToolButton *f0 = nullptr;
    for (QToolButton *button : s.window->findChildren<QToolButton *>())
        if (button->text() == QLatin1String("F0"))
            f0 = button;
    if (!f0)
        return report.failed(name, QStringLiteral("no F0 button"));
    double worst = 0;
    for (int i = 0; i < kKeyPresses; ++i) {
        spinFor(700 + 173 * i);
        // Function group one to the formation's address (primary short 1), F0 as the click sets it.
        QByteArray payload = QByteArray::fromHex(f0->isChecked() ? "0180" : "0190");
        payload.append(char(TilvaronComm::xorChecksum(payload)));
        const QByteArray frame = TilvaronComm::encodePacketFrame(12, payload, PacketMode::Plain, 0);
        const qint64 at = s.clock.nsecsElapsed();
        f0->click();
        if (!spinUntil([&] { return s.frameSentAt(frame, at) >= 0; }, 30'000))
            return report.failed(name, QStringLiteral("the key's packet never went out"));
        worst = qMax(worst, double(s.frameSentAt(frame, at) - at) / 1e9);
    }
    report.line(name, worst, 0.3);
}

// The child's side of the exit figures: brings the window to the moment, prints the moment of
// the close (and for the write the time of one coach's write) and closes as main does.
int runChild(const QString &which, const QString &pacing)
{
    const bool write = which == QLatin1String("write31");
    Session s(write ? 31 : 3, pacing);
    if (!s.ok)
        return 1;
    double coachS = 0;
    if (write) {
        spinFor(1000);
        auto *button = s.window->findChild<QPushButton *>(QStringLiteral("pushButtonWriteConfig"));
        if (!button || !button->isEnabled())
            return 1;
        const qint64 start = s.clock.nsecsElapsed();
        button->click();
        // Into the second coach, past its first CVs.
        if (!spinUntil([&] { return s.progressCoach >= 2 && s.progressValue >= 3; }, kChildLimitMs))
            return 1;
        coachS = double(s.firstCoachDoneNs - start) / 1e9;
    } else {
        s.comm->readTxtId(1); // what a scan queues for a coach that has taken its ID
        if (!spinUntil([&] { return s.txtIdEvents >= 2; }, kChildLimitMs))
            return 1;
    }
    std::printf("%s%lld %.3f\n", kChildMark.constData(), qlonglong(monotonicMs()), coachS);
    std::fflush(stdout);
    s.window->close();
    // As main's event loop goes on: a window closed during a write stays until the coach is written.
    if (!spinUntil([&] { return !s.window->isVisible(); }, kChildLimitMs))
        return 1;
    s.window.reset();
    return 0;
}

// From the close to the end of the child's process.
void closeToExit(Report &report, const QString &pacing, const QString &which)
{
    const QString name = which == QLatin1String("write31") ? QStringLiteral("close_during_31_coach_write_to_exit_s")
                                                             : QStringLiteral("close_during_scan_txtid_read_to_exit_s");
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("--child"), which, QStringLiteral("--pacing"), pacing});
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    QByteArray line;
    QElapsedTimer limit;
    limit.start();
    while (!line.startsWith(kChildMark) && limit.elapsed() < kChildLimitMs) {
        if (child.canReadLine())
            line = child.readLine().trimmed();
        else if (!child.waitForReadyRead(1000) && child.state() == QProcess::NotRunning)
            break;
    }
    if (!line.startsWith(kChildMark)) {
        child.kill();
        child.waitForFinished();
        return report.failed(name, QStringLiteral("the child did not get to the close"));
    }
    if (!child.waitForFinished(int(kChildLimitMs)))
        return report.failed(name, QStringLiteral("the child did not end"));
    const qint64 endMs = monotonicMs();
    const QList<QByteArray> fields = line.mid(kChildMark.size()).split(' ');
    const qint64 closeMs = fields.value(0).toLongLong();
    const double coachS = fields.value(1).toDouble();
    if (coachS > 0)
        std::printf("#   one coach's write: %.1f s\n", coachS);
    report.line(name, double(endMs - closeMs) / 1e3, coachS + 1.0);
}

void idleQueue(Report &report, const QString &pacing, int seconds)
{
    const QString name = QStringLiteral("idle_31_coaches_most_tasks_waiting_%1s").arg(seconds);
    Session s(31, pacing);
    if (!s.ok)
        return report.failed(name, QStringLiteral("no connection"));
    int most = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < qint64(seconds) * 1000) {
        spinFor(100);
        most = qMax(most, s.comm->taskWorker.waitingCount());
    }
    report.line(name, most, 10, "%.0f");
}

void idleCpu(Report &report, const QString &pacing, int seconds)
{
    const QString name = QStringLiteral("idle_cpu_3_coaches_cpu_s_per_min");
    Session s(3, pacing);
    if (!s.ok)
        return report.failed(name, QStringLiteral("no connection"));
    spinFor(3000); // the text-ID shimmers end, the first ticks are through
    const double before = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    spinFor(qint64(seconds) * 1000);
    const double used = cpuSeconds() - before;
    report.line(name, used / (double(clock.elapsed()) / 1000.0) * 60.0, 1.0);
}

// Debug lines are still built, as in the application, but not written out.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings of a user of its own, and no translation whatever the machine's locale.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("LANGUAGE", "en_US");
    qputenv(platform::kPlatformVariable, platform::kSimBackendName);

    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the window offscreen against the paced simulator and prints one line per figure:\n"
        "name value target ok|over."));
    parser.addHelpOption();
    const QCommandLineOption pacingOption(QStringLiteral("pacing"),
                                          QStringLiteral("The link's pacing model: serial (9600 baud, the default) or usb."),
                                          QStringLiteral("model"), QStringLiteral("serial"));
    const QCommandLineOption idleOption(QStringLiteral("idle-seconds"),
                                        QStringLiteral("How long the idle queue is watched (default 300)."),
                                        QStringLiteral("S"), QStringLiteral("300"));
    const QCommandLineOption cpuOption(QStringLiteral("cpu-seconds"),
                                       QStringLiteral("How long the idle CPU is measured (default 60)."),
                                       QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption skipLargeWriteOption(QStringLiteral("skip-large-write"),
                                                  QStringLiteral("Leaves out the formation write of 31 coaches."));
    const QCommandLineOption onlyOption(
        QStringLiteral("only"), QStringLiteral("Runs one figure: close, removal, read, write, cpu, exit, key, queue or write31."),
        QStringLiteral("figure"));
    // The exit figures start this program again with it.
    QCommandLineOption childOption(QStringLiteral("child"), QString(), QStringLiteral("moment"));
    childOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({pacingOption, idleOption, cpuOption, skipLargeWriteOption, onlyOption, childOption});
    parser.process(app);

    QStandardPaths::setTestModeEnabled(true);
    QApplication::setOrganizationName(QStringLiteral("Dornavel"));
    QApplication::setApplicationName(QStringLiteral("Corvasel"));
    QSettings().clear();
    QApplication::setQuitOnLastWindowClosed(false); // the benchmark closes windows in turn
    qInstallMessageHandler(quietHandler);

    const QString pacing = parser.value(pacingOption);
    if (pacing != QLatin1String("serial") && pacing != QLatin1String("usb")) {
        std::fprintf(stderr, "--pacing: 'serial' or 'usb'\n");
        return 2;
    }
    if (parser.isSet(childOption))
        return runChild(parser.value(childOption), pacing);
    const Link link = pacing == QLatin1String("serial") ? Link::Serial : Link::Usb;
    const int idleSeconds = parser.value(idleOption).toInt();
    const int cpuSeconds = parser.value(cpuOption).toInt();

    std::printf("# window against tilvaron-sim --pacing %s: name value target ok|over\n", qPrintable(pacing));
    const QString only = parser.value(onlyOption);
    const auto wanted = [&](const char *figure) { return only.isEmpty() || only == QLatin1String(figure); };

    Report report(pacing);
    if (wanted("close")) {
        closeDuringRead(report, pacing, false);
        closeDuringRead(report, pacing, true);
    }
    if (wanted("removal"))
        removalDuringRead(report, pacing);
    if (wanted("read"))
        cvRead(report, pacing, link);
    if (wanted("write"))
        formationWrite(report, pacing, link, 3, 1.3);
    if (wanted("cpu"))
        idleCpu(report, pacing, cpuSeconds);
    if (wanted("exit")) {
        closeToExit(report, pacing, QStringLiteral("txtid"));
        closeToExit(report, pacing, QStringLiteral("write31"));
    }
    if (wanted("key"))
        keyPress(report, pacing);
    if (wanted("queue"))
        idleQueue(report, pacing, idleSeconds);
    if (wanted("write31") || (only.isEmpty() && !parser.isSet(skipLargeWriteOption)))
        formationWrite(report, pacing, link, 31, 1.5);
    return 0;
}
