// "Scan train formation" through the window against the serially paced simulated device: a new
// scan finds every coach the magnet passes, whatever was queued when it began, and no write to a
// coach by its consist ID is cut by the scan's reset. The magnet is moved by hand, each time a
// coach has taken its ID, so that no row depends on how fast the threads run.
#include "windowfixture.h"

#include "coach.h"
#include "eventrecorder.h"
#include "formation/formationtesting.h"
#include "kyrcommand.h"
#include "ptyserver.h"
#include "simbackend.h"
#include "tasks/kyr/dcctasknewkyrwritetxtid.h"

#include <QRegularExpression>

using namespace uitest;
using tilvaronsim::FrameLogEntry;
using tilvaronsim::KyrCommand;
using tilvaronsim::TilvaronSimulator;

namespace {

constexpr int kCoaches = 3;
constexpr int kConnectWaitMs = 20000;
// Upper bounds only: at 9600 baud a coach's text ID takes some ten seconds, a scan of three
// coaches with their reads about a minute; the rest is margin for a loaded machine.
constexpr int kLongWaitMs = 180000;
const QByteArray kNewTxtId("Speisewagen7");

// The coaches' text IDs before the test, so that a cut write shows.
QByteArray oldTxtId(int position)
{
    return QByteArray("Old coach ") + QByteArray::number(position + 1);
}

// The consist ID in a simulator note "coach 2 takes consist ID 2", or 0.
int takenId(const QString &note)
{
    static const QRegularExpression takes(QStringLiteral("takes consist ID (\\d+)"));
    const QRegularExpressionMatch m = takes.match(note);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// The packet a simulator note "packet 00 1a a1 00 4a (12 preamble bits)..." tells of.
std::optional<KyrCommand> notedCommand(const QString &note)
{
    if (!note.startsWith(QLatin1String("packet ")))
        return std::nullopt;
    const qsizetype end = note.indexOf(QLatin1String(" ("));
    if (end < 0)
        return std::nullopt;
    return KyrCommand::parse(QByteArray::fromHex(note.mid(7, end - 7).toLatin1()));
}

// The window on the paced simulated train of the sim platform, as main makes it, connected.
class ScanBench
{
public:
    explicit ScanBench(bool numbered) : server(kCoaches)
    {
        server.withSimulator([numbered](TilvaronSimulator &sim) {
            for (int i = 0; i < kCoaches; ++i) {
                sim.train().coach(i).setConsistId(numbered ? i + 1 : 0);
                sim.train().coach(i).setEndMark(qint16(i + 1));
                sim.train().coach(i).memory().setTextId(oldTxtId(i));
                for (int row = 0; row < 64; ++row)
                    sim.train().coach(i).memory().setCv(row, quint8(row == 46 ? 0x11 : 10 * i + row));
            }
            sim.train().magnet().setPace(std::chrono::milliseconds(0));
            sim.setPacing(tilvaronsim::LinkPacing::serialModel());
        });
    }

    ~ScanBench() { window.reset(); }

    bool connect()
    {
        if (!server.start()) {
            qWarning() << "simulator not started:" << server.errorString();
            return false;
        }
        qputenv(platform::SimBackend::kPtyVariable, server.slavePath().toUtf8());
        auto *backend = platform::installBackend(std::make_unique<platform::SimBackend>());
        if (!backend->isPluggedIn() && !backend->plugIn())
            return false;
        window = std::make_unique<MainWindow>();
        comm = window->findChild<TilvaronComm *>();
        recorder = std::make_unique<EventRecorder>(*comm);
        // The simulated firmware is older than the embedded one: no update question.
        QObject::disconnect(comm, &DeviceComm::obsoleteFw, nullptr, nullptr);
        window->startDeviceDetection();
        return recorder->waitUntil([this] {
            const auto states = recorder->eventsOf<TilvaronConnection>();
            return !states.isEmpty() && states.last()->state == 2 && scanButton()->isEnabled();
        }, kConnectWaitMs);
    }

    QPushButton *scanButton() const { return window->findChild<QPushButton *>("pushButtonScan"); }
    QGraphicsScene &scene() const { return *window->findChild<QGraphicsView *>("graphicsView")->scene(); }

    // The consist IDs of the drawn coaches, in the order of their IDs.
    QList<int> shownCoaches() const
    {
        QList<int> ids;
        for (QGraphicsItem *item : scene().items())
            if (auto *car = dynamic_cast<TrainCar *>(item); car && car->id > 0)
                ids.append(int(car->id));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    TrainCar *car(int id) const
    {
        for (QGraphicsItem *item : scene().items())
            if (auto *c = dynamic_cast<TrainCar *>(item); c && c->id == id)
                return c;
        return nullptr;
    }

    bool showsAllCoaches() const { return shownCoaches() == QList<int>{1, 2, 3}; }

    QList<int> heldIds()
    {
        return server.withSimulator([](TilvaronSimulator &sim) {
            QList<int> ids;
            for (int i = 0; i < kCoaches; ++i)
                ids.append(sim.train().coach(i).consistId());
            return ids;
        });
    }

    QList<FrameLogEntry> frameLog()
    {
        return server.withSimulator([](TilvaronSimulator &sim) { return sim.frameLog(); });
    }

    int notedCount(const QString &text)
    {
        const QList<FrameLogEntry> log = frameLog();
        return int(std::count_if(log.begin(), log.end(), [&](const FrameLogEntry &e) { return e.text.contains(text); }));
    }

    bool noted(const QString &text) { return notedCount(text) > 0; }

    // Whether the simulator noted the text after the last reset of the consist IDs.
    bool notedSinceReset(const QString &text)
    {
        const QList<FrameLogEntry> log = frameLog();
        for (auto e = log.rbegin(); e != log.rend() && !e->text.contains(QLatin1String("consist IDs cleared")); ++e)
            if (e->text.contains(text))
                return true;
        return false;
    }

    // Clicks "Scan train formation" and passes the magnet along the train. The simulator's log
    // starts at the click.
    bool scan()
    {
        server.withSimulator([](TilvaronSimulator &sim) { sim.clearFrameLog(); });
        scanButton()->click();
        return passMagnet();
    }

    // Moves the magnet onto the next coach each time the one under it has taken its ID.
    bool passMagnet()
    {
        for (int id = 1; id <= kCoaches; ++id) {
            const QString taken = QStringLiteral("coach %1 takes consist ID %1").arg(id);
            if (!recorder->waitUntil([&] { return notedSinceReset(taken); }, kLongWaitMs)) {
                qWarning() << "no coach took consist ID" << id << "; held:" << heldIds();
                return false;
            }
            server.withSimulator([](TilvaronSimulator &sim) {
                sim.train().magnet().step(sim.now(), sim.train().coachCount());
            });
        }
        return true;
    }

    // Questions and writes to a consist ID that no coach had taken since the reset, as
    // "ID k: 00 1a a1 00 4a"; the simulator's log from the click on.
    QStringList questionsToOldIds()
    {
        QStringList stray;
        QSet<int> taken;
        bool reset = false;
        for (const FrameLogEntry &e : frameLog()) {
            if (e.kind != FrameLogEntry::Note)
                continue;
            reset = reset || e.text.contains(QLatin1String("consist IDs cleared"));
            if (const int id = takenId(e.text))
                taken.insert(id);
            const std::optional<KyrCommand> command = notedCommand(e.text);
            if (!reset || !command || command->consistId == 0 || command->address != 0
                || command->code == KyrCommand::Assign || taken.contains(command->consistId))
                continue;
            stray.append(QStringLiteral("ID %1: %2").arg(command->consistId).arg(e.text.section(QLatin1Char('('), 0, 0)));
        }
        return stray;
    }

    tilvaronsim::PtyServer server;
    std::unique_ptr<MainWindow> window;
    TilvaronComm *comm = nullptr;
    std::unique_ptr<EventRecorder> recorder;
};

} // namespace

class TestWindowScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void scanFindsEveryCoach_data();
    void scanFindsEveryCoach();
    void textIdWriteIsNotCutByAScan_data();
    void textIdWriteIsNotCutByAScan();
};

void TestWindowScan::initTestCase()
{
    prepareApplication();
}

void TestWindowScan::init()
{
    clearSettings();
}

void TestWindowScan::scanFindsEveryCoach_data()
{
    QTest::addColumn<bool>("numbered");
    QTest::addColumn<QString>("queued"); // what is queued or running when the scan starts

    QTest::newRow("from an idle link") << false << "nothing";
    QTest::newRow("numbered train, its reads queued") << true << "reads of the coaches found at start";
    QTest::newRow("during the text-ID reads of a scan") << false << "text-ID reads of an earlier scan";
    QTest::newRow("during a CV read") << true << "the user's CV read";
    QTest::newRow("clicked again before the first coach is drawn") << false << "the first coach's assign of a scan";
}

void TestWindowScan::scanFindsEveryCoach()
{
    QFETCH(bool, numbered);
    QFETCH(QString, queued);
    ScanBench b(numbered);
    QVERIFY(b.connect());
    TilvaronComm &comm = *b.comm;

    if (queued == "nothing") {
        QVERIFY(b.recorder->waitUntil([&] { return !comm.hasUserWorkOrScanReads(); }, kLongWaitMs));
    } else if (queued == "reads of the coaches found at start") {
        // The ticks have found the numbered coaches; the last one's text ID is still to be read.
        QVERIFY(b.recorder->waitUntil([&] { return b.showsAllCoaches() && comm.isTxtIdReadQueued(3); }, kLongWaitMs));
    } else if (queued == "text-ID reads of an earlier scan") {
        QVERIFY(b.scan());
        QVERIFY(b.recorder->waitUntil([&] { return b.showsAllCoaches() && comm.isTxtIdReadQueued(3); }, kLongWaitMs));
    } else if (queued == "the user's CV read") {
        QVERIFY(b.recorder->waitUntil([&] { return b.showsAllCoaches() && !comm.hasUserWorkOrScanReads(); }, kLongWaitMs));
        answerContextMenu(b.scene(), b.car(2)->mapToScene(100, 15), "Read CVs");
        QVERIFY(b.recorder->waitUntil([&] { return !b.window->findChild<QTreeWidget *>("treeWidget")->topLevelItem(1)->text(4).isEmpty(); },
                                      kLongWaitMs));
    }
    if (queued == "the first coach's assign of a scan") {
        // The first click's reset and the assign its tick offers go to the device; the second
        // click comes before this thread takes in the coach that answered, as when the user clicks
        // twice in a row. That coach then holds no ID any more: the window must not draw it.
        b.server.withSimulator([](TilvaronSimulator &sim) { sim.clearFrameLog(); });
        b.scanButton()->click();
        comm.offerConsistId(1);
        b.scanButton()->click();
        QVERIFY(b.recorder->waitUntil([&] { return b.notedCount(QStringLiteral("consist IDs cleared")) == 6; }, kLongWaitMs));
        // The first coach took ID 1 between the two resets.
        const QList<FrameLogEntry> log = b.frameLog();
        int resets = 0;
        int takenBetween = 0;
        for (const FrameLogEntry &e : log) {
            resets += e.text.contains(QLatin1String("consist IDs cleared"));
            takenBetween += resets == 3 && e.text.contains(QLatin1String("coach 1 takes consist ID 1"));
        }
        QCOMPARE(takenBetween, 1);
        QVERIFY(b.passMagnet());
    } else {
        // Nothing reaches the link while this thread does not serve it: what was queued still is.
        QCOMPARE(comm.hasUserWorkOrScanReads(), queued != "nothing");
        QVERIFY(b.scan());
    }
    QCOMPARE(b.heldIds(), (QList<int>{1, 2, 3}));
    QVERIFY2(b.recorder->waitUntil([&] { return b.showsAllCoaches(); }, kLongWaitMs),
             qPrintable(QStringLiteral("shown: %1").arg(QVariant::fromValue(b.shownCoaches()).toStringList().join(','))));
    QCOMPARE(b.questionsToOldIds(), QStringList());
}

void TestWindowScan::textIdWriteIsNotCutByAScan_data()
{
    QTest::addColumn<bool>("behindCvRead"); // the write waits behind the user's CV read
    QTest::newRow("write running") << false;
    QTest::newRow("write queued behind a CV read") << true;
}

// "Scan train formation" is not offered while a text ID is written by consist ID: its reset
// would leave the rest of the write to no coach, or to the one that takes the ID next.
void TestWindowScan::textIdWriteIsNotCutByAScan()
{
    QFETCH(bool, behindCvRead);
    ScanBench b(true);
    QVERIFY(b.connect());
    TilvaronComm &comm = *b.comm;
    QVERIFY(b.recorder->waitUntil([&] { return b.showsAllCoaches() && !comm.hasUserWorkOrScanReads(); }, kLongWaitMs));

    if (behindCvRead)
        answerContextMenu(b.scene(), b.car(2)->mapToScene(100, 15), "Read CVs");
    auto *coach = dynamic_cast<Coach *>(b.car(1));
    QVERIFY(coach);
    coach->startEditing();
    coach->label->setPlainText(QString::fromLatin1(kNewTxtId));
    coach->finishEditing(true);
    QVERIFY(!b.scanButton()->isEnabled());

    if (behindCvRead) {
        b.scanButton()->click();
        // Two values later the read has sent packets since the click, before each of which a
        // queued reset would have run.
        const int values = b.recorder->count<TilvaronCv>();
        QVERIFY(b.recorder->waitFor<TilvaronCv>(values + 2, kLongWaitMs));
        QVERIFY(!b.noted(QStringLiteral("consist IDs cleared")));
        QVERIFY(!b.scanButton()->isEnabled());
        return;
    }

    // The button as the window leaves it on taking in the write's end, before any later event.
    std::optional<bool> enabledAtEnd;
    QObject::connect(&comm, &DeviceComm::signalEvent, b.scanButton(), [&](const QSharedPointer<TilvaronEvent> &event) {
        const auto status = event.dynamicCast<TilvaronTaskStatus>();
        if (status && !status->isRunning && status->taskTypeIndex == std::type_index(typeid(DccTaskNewKyrWriteTxtId))
            && !enabledAtEnd)
            enabledAtEnd = b.scanButton()->isEnabled();
    });

    // Tried while the write's bytes go out.
    QVERIFY(b.recorder->waitUntil([&] { return b.noted(QStringLiteral("consist ID 1 stores")); }, kLongWaitMs));
    QVERIFY(!b.scanButton()->isEnabled());
    b.scanButton()->click();
    QVERIFY(b.recorder->waitForTaskEnds(1, kLongWaitMs, std::type_index(typeid(DccTaskNewKyrWriteTxtId))));
    QVERIFY(b.recorder->waitUntil([&] { return enabledAtEnd.has_value(); }, kLongWaitMs));
    QVERIFY2(*enabledAtEnd, "the scan is offered again only after a later event");
    QVERIFY(!b.noted(QStringLiteral("consist IDs cleared")));
    QCOMPARE(b.server.withSimulator([](TilvaronSimulator &sim) { return sim.train().coach(0).memory().textId(); }),
             kNewTxtId);
    QCOMPARE(b.heldIds(), (QList<int>{1, 2, 3}));
}

UITEST_MAIN(TestWindowScan)
#include "tst_windowscan.moc"
