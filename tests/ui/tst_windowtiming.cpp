// The window under device timing: the timers' traffic stays bounded beside the user's work;
// closing during a CV read drops what has not begun and lets the running read finish, during a
// formation write finishes the coach being written without a box while the window stays;
// unplugging ends every wait by the removal.
#include "windowontrack.h"

#include "elidedlabel.h"
#include "eventrecorder.h"
#include "onhide.h"
#include "ptyserver.h"
#include "simbackend.h"
#include "tasks/kyr/dcctaskkyrconfigtrainformation.h"
#include "tasks/kyr/dcctaskkyrreadbyte.h"
#include "taskexceptions.h"

#include <QMenuBar>
#include <QRegularExpression>
#include <QStatusBar>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace uitest;

namespace {

constexpr int kCoaches = 12;
// Long enough per frame that a presence check of all coaches outlasts its 500 ms tick.
constexpr int kSlowFrameMs = 50;
constexpr int kConnectWaitMs = 20000;
// Upper bounds of waits only, so that a deadlock fails instead of hanging: the work itself takes
// a fraction of them.
constexpr int kLongWaitMs = 60000;
// Ticks of the presence timer watched while the link is slow.
constexpr int kWatchedTicks = 8;

const std::type_index kReadTask(typeid(DccTaskKyrReadByte));

// The ids in lines that start with this text and end with a task id.
QList<int> idsOf(const QStringList &lines, const QString &start)
{
    QList<int> ids;
    for (const QString &line : lines)
        if (line.startsWith(start))
            ids.append(line.section(' ', -1).toInt());
    return ids;
}

// The lines from the first one that starts with this text on; empty when none does.
QStringList linesFrom(const QStringList &lines, const QString &start)
{
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines.at(i).startsWith(start))
            return lines.mid(i);
    return {};
}

// The id of the first task of this class in "Inserting" lines, or -1.
int insertedId(const QStringList &lines, const QString &taskClass)
{
    for (const QString &line : lines) {
        if (line.startsWith("Inserting ") && line.contains(taskClass))
            return line.section(' ', -1).toInt();
    }
    return -1;
}

// CV values of coach 1; CV47 keeps bit 7 clear (the presence probe's question).
quint8 expectedCv(int row)
{
    return quint8(row == 46 ? 21 : 100 + row);
}

// A window whose device is a paced simulator behind the sim platform, attached to an in-process
// pseudo-terminal: frames go out through the window's own serial port, written by this thread.
class PacedDevice
{
public:
    explicit PacedDevice(int coaches) : server(std::make_unique<tilvaronsim::PtyServer>(coaches))
    {
        server->withSimulator([coaches](tilvaronsim::TilvaronSimulator &sim) {
            for (int i = 0; i < coaches; ++i) {
                sim.train().coach(i).setConsistId(i + 1);
                sim.train().coach(i).setEndMark(1);
            }
            for (int row = 0; row < 64; ++row)
                sim.train().coach(0).memory().setCv(row, expectedCv(row));
            sim.setPacing(tilvaronsim::LinkPacing::serialModel());
        });
    }

    bool plugIn()
    {
        if (!server->isPlugged() && !server->start())
            return false;
        qputenv(platform::SimBackend::kPtyVariable, server->slavePath().toUtf8());
        if (!backend)
            backend = platform::installBackend(std::make_unique<platform::SimBackend>());
        return backend->isPluggedIn() || backend->plugIn();
    }

    std::unique_ptr<tilvaronsim::PtyServer> server;
    platform::SimBackend *backend = nullptr;
};

// The window as main makes it, without the firmware-update question (the simulated firmware is
// older than the embedded one), connected to the device, coaches 1 to n known.
struct ConnectedWindow {
    explicit ConnectedWindow(int coaches)
        : window(std::make_unique<MainWindow>()), comm(*window->findChild<TilvaronComm *>()), recorder(comm)
    {
        QObject::disconnect(&comm, &DeviceComm::obsoleteFw, nullptr, nullptr);
        window->startDeviceDetection();
        connected = recorder.waitUntil([this] { return lastState() == 2; }, kConnectWaitMs);
        for (int id = 1; id <= coaches; ++id) {
            deliver(KyrConsistIdPresent(id, 1, true));
            deliver(DccTxtId(QByteArray("Coach"), id));
        }
    }

    int lastState() const
    {
        const auto states = recorder.eventsOf<TilvaronConnection>();
        return states.isEmpty() ? -1 : states.last()->state;
    }

    void deliver(const TilvaronEvent &event)
    {
        QMetaObject::invokeMethod(window.get(), "onTilvaronEvent", Q_ARG(QSharedPointer<TilvaronEvent>, event.clone()));
    }

    std::unique_ptr<MainWindow> window;
    TilvaronComm &comm;
    EventRecorder recorder;
    bool connected = false;
};

} // namespace

class TestWindowTiming : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void slowLinkQueueStaysBoundedAndWriteCompletes();
    void closingDuringCvReadsDropsUnstartedTasks();
    void closingDuringFormationWriteShowsNoBox();
    void closingDuringFormationWriteKeepsTheWindowUntilTheCoachIsWritten();
    void unplugEndsQueuedTasksAtOnceAndNextArrivalStartsClean();
    void locoKeepsNoReadingState();
};

void TestWindowTiming::initTestCase()
{
    prepareApplication();
}

void TestWindowTiming::init()
{
    clearSettings();
}

// Every frame takes 50 ms: a presence check of twelve coaches (600 ms) outlasts its tick, so
// ticks that queued regardless would pile up. They do not, and while the formation write is
// queued or running no detection or presence request is queued at all.
void TestWindowTiming::slowLinkQueueStaysBoundedAndWriteCompletes()
{
    std::atomic<bool> slow{true}; // read by the worker: outlives the window
    WindowOnTrack bench(kCoaches);
    WindowUnderTest &w = bench.w;
    SimTrack &track = bench.track;
    track.beforeFrame = [&slow](tilvaronsim::TilvaronSimulator &, const SentFrame &) {
        if (slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(kSlowFrameMs));
    };
    track.with([](tilvaronsim::TilvaronSimulator &sim) {
        for (int i = 0; i < kCoaches; ++i) {
            sim.train().coach(i).setConsistId(i + 1);
            sim.train().coach(i).setEndMark(1);
        }
    });
    w.connectDevice(2); // the timers run from here on
    w.addCoaches(kCoaches);

    // Looked at on every tick of the presence timer, for a number of ticks, however long they take.
    QTimer *presenceTimer = nullptr;
    for (QTimer *timer : w->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        if (timer->interval() == 500)
            presenceTimer = timer;
    QVERIFY(presenceTimer && presenceTimer->isActive());
    int most = 0;
    int ticks = 0;
    QObject::connect(presenceTimer, &QTimer::timeout, presenceTimer, [&] {
        ++ticks;
        most = qMax(most, w.comm.taskWorker.waitingCount());
    });
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= kWatchedTicks, kLongWaitMs);
    // At most one of each periodic request: assign, presence, three function groups per address.
    QVERIFY2(most <= 8, qPrintable(QString("%1 tasks waited").arg(most)));

    slow = false;
    MessageLog log;
    QPushButton *write = w.get<QPushButton>("pushButtonWriteConfig");
    QVERIFY(write->isEnabled());
    write->click();
    QTRY_VERIFY_WITH_TIMEOUT(write->isEnabled(), 120000);
    for (TrainCar *car : w.cars().mid(1))
        QVERIFY2(car->configured, qPrintable(QString("coach %1").arg(car->id)));

    // Nothing of the scan or the presence check was queued before the write had ended.
    const QStringList lines = log.lines();
    const int writeId = insertedId(lines, "DccTaskKyrConfigTrainFormation");
    QVERIFY(writeId > 0);
    const QRegularExpression end(QString("^End (priority )?processing id %1$").arg(writeId));
    for (const QString &line : lines) {
        if (end.match(line).hasMatch())
            break;
        QVERIFY2(!(line.startsWith("Inserting") && (line.contains("CheckIdPresence") || line.contains("AssignIds"))),
                 qPrintable(line));
    }
}

// At 9600 baud each CV read takes about a second. Closing after two of them: the one running
// ends at its next wait without a value (a read changes nothing), the others are dropped unrun,
// and nothing starts once the dropping has begun.
void TestWindowTiming::closingDuringCvReadsDropsUnstartedTasks()
{
    PacedDevice device(3);
    QVERIFY(device.plugIn());
    ConnectedWindow w(3);
    QVERIFY(w.connected);
    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onReadTrainCarCvs", Q_ARG(uint, 1)));
    QVERIFY(w.recorder.waitForTaskEnds(2, 30000, kReadTask));

    MessageLog log;
    w.window->close();
    w.window.reset();

    const int ended = w.recorder.taskEnds(kReadTask);
    const int values = w.recorder.count<TilvaronCv>();
    const auto records = w.recorder.taskRecords();
    const auto stopped = std::count_if(records.begin(), records.end(), [](const EventRecorder::TaskRecord &r) {
        return r.kind == EventRecorder::TaskRecord::Failed && r.exception == std::type_index(typeid(TaskStoppedException));
    });
    QVERIFY(stopped <= 1);
    QCOMPARE(values + int(stopped), ended); // the others ended with their values: the link worked to the end
    const QStringList lines = log.lines();
    const QList<int> dropped = idsOf(lines, "Dropping id");
    QCOMPARE(dropped.size(), 64 - ended);
    // The first drop comes once the running read has ended: from then on nothing starts, and no
    // dropped read ever started.
    const QStringList afterFirstDrop = linesFrom(lines, "Dropping id");
    QVERIFY(!afterFirstDrop.isEmpty());
    QCOMPARE(afterFirstDrop.filter(QRegularExpression("^Start (priority )?processing id")), QStringList());
    const QList<int> started = idsOf(lines, "Start processing id") + idsOf(lines, "Start priority processing id");
    for (int id : dropped)
        QVERIFY2(!started.contains(id), qPrintable(QString("id %1 started and was dropped").arg(id)));
    for (const auto &cv : w.recorder.eventsOf<TilvaronCv>())
        QCOMPARE(cv->value, int(expectedCv(cv->cv)));
}

// Closing while a formation write runs: the coach being written is finished and the write ends
// with the stop's exception, for which no box opens on the way out.
void TestWindowTiming::closingDuringFormationWriteShowsNoBox()
{
    PacedDevice device(3);
    QVERIFY(device.plugIn());
    ConnectedWindow w(3);
    QVERIFY(w.connected);
    auto *write = w.window->findChild<QPushButton *>("pushButtonWriteConfig");
    QVERIFY(write && write->isEnabled());
    write->click();
    QVERIFY(w.recorder.waitUntil([&] { return w.recorder.count<DccMsgIdProgress>() > 0; }, kLongWaitMs));

    const ShownBox box = runClosingMessageBox([&] {
        w.window->close();
        w.window.reset();
    });
    QVERIFY2(!box.shown, qPrintable(box.title + ": " + box.text));
    QCOMPARE(w.recorder.failureOf(typeid(DccTaskKyrConfigTrainFormation)), std::type_index(typeid(TaskStoppedException)));
    const auto progress = w.recorder.eventsOf<DccMsgIdProgress>();
    QVERIFY(progress.last()->consistId < 3);
    QCOMPARE(progress.last()->value, progress.last()->maximum);
}

// Closing while a formation write runs at 9600 baud: the window stays shown, its controls
// disabled and the status bar naming the coach it finishes; a second close changes nothing. It
// goes by itself once that coach is written and the write has ended, with no box on the way.
void TestWindowTiming::closingDuringFormationWriteKeepsTheWindowUntilTheCoachIsWritten()
{
    PacedDevice device(3);
    QVERIFY(device.plugIn());
    ConnectedWindow w(3);
    QVERIFY(w.connected);
    MainWindow &window = *w.window;
    window.show();
    auto *write = window.findChild<QPushButton *>("pushButtonWriteConfig");
    QVERIFY(write && write->isEnabled());
    write->click();
    QVERIFY(w.recorder.waitUntil([&] { return w.recorder.count<DccMsgIdProgress>() > 0; }, kLongWaitMs));

    std::optional<std::type_index> failureWhenGone;
    QSharedPointer<DccMsgIdProgress> progressWhenGone;
    const OnHide gone(&window, [&] {
        failureWhenGone = w.recorder.failureOf(typeid(DccTaskKyrConfigTrainFormation));
        progressWhenGone = w.recorder.eventsOf<DccMsgIdProgress>().last();
    });
    const auto *status = window.statusBar()->findChild<ElidedLabel *>();
    const ShownBox box = runClosingMessageBox([&] {
        const int coach = w.recorder.eventsOf<DccMsgIdProgress>().last()->consistId;
        const QString finishing = QString("Finishing coach %1, then closing.").arg(coach);
        for (int request = 1; request <= 2; ++request) {
            QVERIFY(!window.close());
            QVERIFY2(window.isVisible(), qPrintable(QString("close request %1").arg(request)));
            QVERIFY(!window.centralWidget()->isEnabled());
            QVERIFY(!window.menuBar()->isEnabled());
            QCOMPARE(status->text(), finishing);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kLongWaitMs);
    });
    QVERIFY2(!box.shown, qPrintable(box.title + ": " + box.text));
    QCOMPARE(failureWhenGone, std::type_index(typeid(TaskStoppedException)));
    QVERIFY(progressWhenGone);
    QCOMPARE(progressWhenGone->value, progressWhenGone->maximum);
    QVERIFY(progressWhenGone->consistId < 3);
    QVERIFY(w.comm.taskWorker.wait(kLongWaitMs));
}

// Unplugging during a 64-CV read: the remaining reads all end, each with its failure, and every
// wait from the removal on ends by the removal, none by running out; plugged in again, a read
// works as before.
void TestWindowTiming::unplugEndsQueuedTasksAtOnceAndNextArrivalStartsClean()
{
    PacedDevice device(3);
    QVERIFY(device.plugIn());
    ConnectedWindow w(3);
    QVERIFY(w.connected);
    QVERIFY(QMetaObject::invokeMethod(w.window.get(), "onReadTrainCarCvs", Q_ARG(uint, 1)));
    QVERIFY(w.recorder.waitForTaskEnds(2, 30000, kReadTask));

    MessageLog log;
    device.server->unplug();
    QVERIFY(w.recorder.waitUntil([&] { return w.lastState() == -1; }, kLongWaitMs));
    QVERIFY(w.recorder.waitForTaskEnds(64, kLongWaitMs, kReadTask));
    const QStringList lines = log.lines();
    const QStringList afterRemoval = linesFrom(lines, "Removal:");
    QVERIFY(!afterRemoval.isEmpty());
    QCOMPARE(afterRemoval.filter("Wait timed out"), QStringList());
    QCOMPARE(afterRemoval.filter("No reply in time"), QStringList());
    const int values = w.recorder.count<TilvaronCv>();
    int failures = 0;
    for (const EventRecorder::TaskRecord &r : w.recorder.taskRecords())
        failures += r.task == kReadTask && r.kind == EventRecorder::TaskRecord::Failed ? 1 : 0;
    QCOMPARE(values + failures, 64);
    QVERIFY(failures >= 60);

    // The next arrival: a fresh device on a new terminal, and a read of CV11 of coach 2.
    device.server = std::make_unique<tilvaronsim::PtyServer>(3);
    device.server->withSimulator([](tilvaronsim::TilvaronSimulator &sim) {
        sim.train().coach(1).setConsistId(2);
        sim.train().coach(1).memory().setCv(10, 77);
    });
    QVERIFY(device.plugIn());
    QVERIFY(w.recorder.waitUntil([&] { return w.lastState() == 2; }, kConnectWaitMs));
    w.recorder.clear();
    w.comm.readByte(10, 2, DccAddress{0, DccAddress::None}, 12);
    QVERIFY(w.recorder.waitFor<TilvaronCv>(1, kLongWaitMs));
    QCOMPARE(w.recorder.eventsOf<TilvaronCv>().first()->value, 77);
    QVERIFY(!w.recorder.failureOf(kReadTask));
}

// The locomotive's text ID is never read: it shows no reading and nothing animates for it.
void TestWindowTiming::locoKeepsNoReadingState()
{
    WindowUnderTest w;
    const QList<TrainCar *> cars = w.cars();
    QCOMPARE(cars.size(), 1);
    QCOMPARE(cars.first()->offsetAnimation->state(), QAbstractAnimation::Stopped);
    w.addCoaches(1);
    QCOMPARE(w.cars().at(1)->offsetAnimation->state(), QAbstractAnimation::Running);
    QCOMPARE(w.cars().at(0)->offsetAnimation->state(), QAbstractAnimation::Stopped);
}

UITEST_MAIN(TestWindowTiming)
#include "tst_windowtiming.moc"
