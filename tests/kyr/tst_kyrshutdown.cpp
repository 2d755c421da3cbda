// Ending the device link while a task runs, whichever way the owner ends it (shutDown or the
// destructor), against the paced simulator on a pseudo-terminal: a task that only reads ends at
// its next wait, a write finishes (a formation write with the coach it is writing, and then fails
// with the stop), and what has not begun never does.
#include "../device/messagelog.h"
#include "eventrecorder.h"
#include "ptycomm.h"
#include "ptyserver.h"
#include "tasks/kyr/dcctaskkyrcheckidpresence.h"
#include "tasks/kyr/dcctaskkyrconfigtrainformation.h"
#include "tasks/kyr/dcctaskkyrreadbyte.h"
#include "tasks/kyr/dcctaskkyrreaddecoderinfo.h"
#include "tasks/kyr/dcctasknewkyrreadtxtid.h"
#include "tasks/kyr/dcctasknewkyrwritetxtid.h"
#include "tasks/kyr/trainformationconfig.h"
#include "taskexceptions.h"
#include "tilvaronevents.h"

#include <QtTest>

#include <atomic>
#include <functional>

using tilvaronsim::LinkPacing;
using tilvaronsim::PtyServer;
using tilvaronsim::TilvaronSimulator;

namespace {

// Upper bound for each wait; the paced links make exchanges slow.
constexpr int kWaitMs = 60000;
constexpr int kCoaches = 3;
const DccAddress broadcast{0, DccAddress::None};
// Twelve bytes, stored in coach 0 so the text-ID read has a full text to fetch before it is cut.
const QByteArray kTextId("Salonwagen12");

// A scanned train on a paced pty and the link opened on it; the link goes first.
struct Bench {
    // Coach position i gets consist ID i + 1 and end mark 1, so IDs 1 to 3 all answer.
    explicit Bench(LinkPacing pacing)
    {
        server.withSimulator([pacing](TilvaronSimulator &sim) {
            for (int i = 0; i < kCoaches; ++i) {
                sim.train().coach(i).setConsistId(i + 1);
                sim.train().coach(i).setEndMark(1);
            }
            sim.train().coach(0).memory().setTextId(kTextId);
            sim.setPacing(pacing);
        });
        // The direct connection counts in whichever thread emits the request, which is why frames
        // is atomic.
        QObject::connect(link.get(), &DeviceComm::writeDataRequest, link.get(), [this] { ++frames; },
                         Qt::DirectConnection);
    }
    // Members die in reverse order (recorder before link), but the recorder is attached to *link,
    // so the link and its worker are destroyed first here.
    ~Bench() { link.reset(); }

    // The link is opened only once the server has started and its slave path exists.
    bool start() { return server.start() && link->open(server.slavePath()); }

    // Serves the link until the tasks have sent this many frames.
    bool waitForFrames(int n)
    {
        QDeadlineTimer deadline(kWaitMs);
        // qWait spins the event loop, so the link keeps being served while the count rises; it
        // returns false only at the deadline.
        while (frames < n && !deadline.hasExpired())
            QTest::qWait(1);
        return frames >= n;
    }

    // After the destructor path link is null, so callers must not use b.link past this call; the
    // recorder and the simulator stay usable.
    void end(bool viaDestructor)
    {
        if (viaDestructor)
            link.reset();
        else
            link->shutDown();
    }

    // decltype(auto) passes the callback's result type through unchanged, so the tests can read
    // simulator state by value.
    template <class F>
    decltype(auto) sim(F &&f)
    {
        return server.withSimulator(std::forward<F>(f));
    }

    // True if the recorder saw a Started record for this exact task type, whatever its end.
    bool started(const std::type_info &type) const
    {
        const auto records = recorder.taskRecords();
        return std::any_of(records.begin(), records.end(), [&](const EventRecorder::TaskRecord &r) {
            return r.task == std::type_index(type) && r.kind == EventRecorder::TaskRecord::Started;
        });
    }

    PtyServer server{kCoaches};
    std::unique_ptr<PtyComm> link = std::make_unique<PtyComm>();
    EventRecorder recorder{*link};
    std::atomic<int> frames{0};
};

using Queue = std::function<void(TilvaronComm &)>;
using Check = std::function<void(Bench &)>;

// Kind 3 with address 5 is the formation written in writeFinishes; the 5 is later found in CV19 of
// the first coach.
TrainFormationConfig consistShort(int address)
{
    TrainFormationConfig c;
    c.addressKind = 3;
    c.address = address;
    c.coachCount = kCoaches;
    c.lightFunction = {0, 1, 2, 3, 4};
    c.magnetAction = 2;
    return c;
}

} // namespace

// Lets the std::function aliases be used as QTest data columns.
Q_DECLARE_METATYPE(Queue)
Q_DECLARE_METATYPE(Check)

class TestKyrShutdown : public QObject
{
    Q_OBJECT

private slots:
    // The lines this test looks for are debug lines.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true")); }
    void readEndsAtItsNextWait_data();
    void readEndsAtItsNextWait();
    void writeFinishes_data();
    void writeFinishes();
};

// Each row runs twice, once ending the link with shutDown and once with the destructor.
void TestKyrShutdown::readEndsAtItsNextWait_data()
{
    QTest::addColumn<Queue>("queue");
    QTest::addColumn<int>("framesBefore");
    QTest::addColumn<Check>("check");
    QTest::addColumn<bool>("viaDestructor");

    // The text read was stopped partway: fewer than its full 13 events, the last with no text.
    const Check textIdCut = [](Bench &b) {
        const auto texts = b.recorder.eventsOf<DccTxtId>();
        QVERIFY(!texts.isEmpty());
        QVERIFY(texts.size() < 13);
        QVERIFY(!texts.last()->txtId.has_value());
    };
    // The byte read posts no value and records a stop failure.
    const Check noCv = [](Bench &b) {
        QCOMPARE(b.recorder.count<TilvaronCv>(), 0);
        QCOMPARE(b.recorder.failureOf(typeid(DccTaskKyrReadByte)), std::type_index(typeid(TaskStoppedException)));
    };
    const Check noInfo = [](Bench &b) {
        QCOMPARE(b.recorder.count<DccDecoderManufacturingInfo>(), 0);
        QCOMPARE(b.recorder.failureOf(typeid(DccTaskKyrReadDecoderInfo)),
                 std::type_index(typeid(TaskStoppedException)));
    };
    const Check presenceCut = [](Bench &b) {
        // 31 is the count asked for; ending early leaves fewer events and a stop failure.
        QVERIFY(b.recorder.count<KyrConsistIdPresent>() < 31);
        QCOMPARE(b.recorder.failureOf(typeid(DccTaskKyrCheckIdPresence)),
                 std::type_index(typeid(TaskStoppedException)));
    };
    struct Row {
        const char *name;
        Queue queue;
        int framesBefore;
        Check check;
    };
    // framesBefore is how many frames must go out before the end, so each read is mid-exchange
    // when it comes.
    const Row rows[] = {
        {"text-ID read", [](TilvaronComm &c) { c.readTxtId(1); }, 20, textIdCut},
        {"CV read", [](TilvaronComm &c) { c.readByte(3, 1, broadcast, 12); }, 4, noCv},
        {"decoder info", [](TilvaronComm &c) { c.readDecoderInfo(2); }, 4, noInfo},
        {"presence check", [](TilvaronComm &c) { c.checkIdPresence(31); }, 2, presenceCut},
    };
    for (const Row &row : rows) {
        QTest::addRow("%s, shutDown", row.name) << row.queue << row.framesBefore << row.check << false;
        QTest::addRow("%s, destructor", row.name) << row.queue << row.framesBefore << row.check << true;
    }
}

void TestKyrShutdown::readEndsAtItsNextWait()
{
    QFETCH(Queue, queue);
    QFETCH(int, framesBefore);
    QFETCH(Check, check);
    QFETCH(bool, viaDestructor);

    Bench b(LinkPacing::serialModel());
    QVERIFY(b.start());
    // Position 2 holds consist ID 3, the coach the queued write targets.
    const auto textOfCoach3 = [&] { return b.sim([](TilvaronSimulator &s) { return s.train().coach(2).memory().textId(); }); };
    const QByteArray before = textOfCoach3();
    queue(*b.link);
    // Queued behind: never begins.
    b.link->writeTxtId(3, "Speisewagen");
    QVERIFY(b.waitForFrames(framesBefore));
    b.end(viaDestructor);

    // Only the read ended; the write queued behind it never started and coach 3's text is
    // unchanged.
    QCOMPARE(b.recorder.taskEnds(), 1);
    QVERIFY(!b.started(typeid(DccTaskNewKyrWriteTxtId)));
    QCOMPARE(textOfCoach3(), before);
    check(b);
}

void TestKyrShutdown::writeFinishes_data()
{
    QTest::addColumn<bool>("formation");
    QTest::addColumn<bool>("viaDestructor");
    QTest::newRow("text-ID write, shutDown") << false << false;
    QTest::newRow("text-ID write, destructor") << false << true;
    QTest::newRow("formation write, shutDown") << true << false;
    QTest::newRow("formation write, destructor") << true << true;
}

void TestKyrShutdown::writeFinishes()
{
    QFETCH(bool, formation);
    QFETCH(bool, viaDestructor);

    // Captures the debug lines enabled in initTestCase, for the message checked below.
    MessageLog log;
    Bench b(LinkPacing::usbModel());
    QVERIFY(b.start());
    const auto cvs = [&](int coach) {
        return b.sim([coach](TilvaronSimulator &s) { return s.train().coach(coach).memory().cv(); });
    };
    // Snapshot of every coach, to show which coaches the cut write changed.
    const QByteArray before[] = {cvs(0), cvs(1), cvs(2)};
    if (formation)
        b.link->configTrainFormation(consistShort(5));
    else
        b.link->writeTxtId(2, "Speisewagen");
    b.link->readByte(0, 1, broadcast, 12); // queued behind: never begins
    // Six frames in, the write is running; the end then comes while it works.
    QVERIFY(b.waitForFrames(6));
    b.end(viaDestructor);

    QCOMPARE(b.recorder.taskEnds(), 1);
    QVERIFY(!b.started(typeid(DccTaskKyrReadByte)));
    if (!formation) {
        // The text write ends without failure: consist ID 2 holds the 11 letters plus one NUL, all
        // 12 bytes.
        QVERIFY(!b.recorder.failureOf(typeid(DccTaskNewKyrWriteTxtId)));
        QCOMPARE(b.sim([](TilvaronSimulator &s) { return s.train().coach(1).memory().textId(); }),
                 QByteArray("Speisewagen\0", 12));
        return;
    }
    // The first coach whole, to its last output mapping; the others as they were.
    QCOMPARE(int(quint8(cvs(0).at(18))), 5);   // CV19
    QCOMPARE(int(quint8(cvs(0).at(48))), 2);   // CV49
    QCOMPARE(int(quint8(cvs(0).at(37))), 0x20); // CV38: the cabin light on F4
    // Progress stops at consist ID 1, whose last reported value is 15; later coaches report
    // nothing.
    const auto progress = b.recorder.eventsOf<DccMsgIdProgress>();
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last()->consistId, 1);
    QCOMPARE(progress.last()->value, 15);
    QVERIFY(cvs(0) != before[0]);
    for (int coach = 1; coach < kCoaches; ++coach)
        QCOMPARE(cvs(coach), before[coach]);
    // The log names the coaches left unwritten.
    QVERIFY(log.contains(QStringLiteral("coaches 2 to 3 not written")));
    // Cut short, the write tells its owner so.
    QCOMPARE(b.recorder.failureOf(typeid(DccTaskKyrConfigTrainFormation)), std::type_index(typeid(TaskStoppedException)));
}

QTEST_MAIN(TestKyrShutdown)
#include "tst_kyrshutdown.moc"
