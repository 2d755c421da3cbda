// The KYR tasks through the whole stack against the simulated device on a pseudo-terminal:
// queue, worker, frames over the serial port, simulator, replies, events.
#include "eventrecorder.h"
#include "ptycomm.h"
#include "ptyserver.h"
#include "tasks/kyr/dcctaskkyrassignids.h"
#include "tasks/kyr/dcctaskkyrconfigtrainformation.h"
#include "tasks/kyr/dcctaskkyrreadbyte.h"
#include "tasks/kyr/dcctaskkyrreaddecoderinfo.h"
#include "tasks/kyr/dcctasknewkyrreadtxtid.h"
#include "tasks/kyr/dcctasknewkyrwritetxtid.h"
#include "tasks/kyr/trainformationconfig.h"
#include "taskexceptions.h"
#include "tilvaronevents.h"

#include <QRandomGenerator>
#include <QtTest>

using tilvaronsim::PtyServer;
using tilvaronsim::TilvaronSimulator;

Q_DECLARE_METATYPE(TrainFormationConfig)

namespace {

constexpr int kWaitMs = 60000;
const DccAddress broadcast{0, DccAddress::None};

// A simulated train of three coaches on a pty, and the link opened on it. The link (and its
// worker) goes first, so that no event runs into the destroyed recorder.
struct Bench {
    PtyServer server{3};
    std::unique_ptr<PtyComm> link = std::make_unique<PtyComm>();
    PtyComm &comm = *link;
    EventRecorder recorder{comm};

    ~Bench() { link.reset(); }

    // The magnet stays where it is until the test moves it: a stalled thread cannot let it pass
    // a coach unasked.
    bool start()
    {
        server.withSimulator([](TilvaronSimulator &sim) { sim.train().magnet().setPace(std::chrono::milliseconds(0)); });
        if (!server.start()) {
            qWarning() << "simulator not started:" << server.errorString();
            return false;
        }
        return comm.open(server.slavePath());
    }

    void setLinkFault(const QString &fault)
    {
        server.withSimulator([&](TilvaronSimulator &sim) {
            tilvaronsim::FaultPlan faults;
            faults.garbageBeforeEveryReply = fault == "noise";
            faults.garbageGap = std::chrono::milliseconds(0);
            faults.splitReplies = fault == "split";
            sim.setFaults(faults);
        });
        // Only the halves are under test here: a stall between them must not look like a
        // device that stopped mid-frame (the frame-splitting test covers that drop).
        if (fault == "split")
            comm.setPartialFrameGap(std::chrono::hours(1));
    }

    void stepMagnet()
    {
        server.withSimulator([](TilvaronSimulator &sim) { sim.train().magnet().step(sim.now(), sim.train().coachCount()); });
    }

    // The state after a scan: coach i holds consist ID i + 1.
    void scanned()
    {
        server.withSimulator([](TilvaronSimulator &sim) {
            for (int i = 0; i < sim.train().coachCount(); ++i)
                sim.train().coach(i).setConsistId(i + 1);
        });
    }

    QByteArray coachCvs(int position)
    {
        return server.withSimulator([&](TilvaronSimulator &sim) { return sim.train().coach(position).memory().cv(); });
    }

    bool taskEnded(const std::type_info &type, int n = 1)
    {
        return recorder.waitForTaskEnds(n, kWaitMs, std::type_index(type));
    }
};

QString presence(const QList<QSharedPointer<KyrConsistIdPresent>> &events)
{
    QStringList parts;
    for (const auto &e : events)
        parts.append(QStringLiteral("%1:%2").arg(e->consistId).arg(e->endMark ? QString::number(*e->endMark) : "-"));
    return parts.join(' ');
}

// Faults of the link that must cost no reply: noise in the same write as every reply, in front
// of it; every reply in two writes (the second half 20 ms after the first).
void addLinkFaultRows()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("clean link") << "";
    QTest::newRow("noise before every reply") << "noise";
    QTest::newRow("replies split in two") << "split";
}

TrainFormationConfig config(int kind, int address)
{
    TrainFormationConfig c;
    c.addressKind = kind;
    c.address = address;
    c.coachCount = 3;
    c.lightFunction = {0, 1, 2, 3, 4};
    c.analogMask = 0x2;
    c.magnetAction = 1;
    return c;
}

} // namespace

class TestKyrSimLink : public QObject
{
    Q_OBJECT

private slots:
    void scanThreeCoaches_data();
    void scanThreeCoaches();
    void readCvsOfCoach2_data();
    void readCvsOfCoach2();
    void staleReplyIsNotTakenForTheAnswer();
    void versionReplySplitInTwo();
    void textId_data();
    void textId();
    void configurationWrite_data();
    void configurationWrite();
    void failure_data();
    void failure();
};

void TestKyrSimLink::scanThreeCoaches_data()
{
    addLinkFaultRows();
}

void TestKyrSimLink::scanThreeCoaches()
{
    QFETCH(QString, fault);
    Bench b;
    b.setLinkFault(fault);
    QVERIFY(b.start());
    b.server.withSimulator([](TilvaronSimulator &sim) {
        sim.train().coach(0).setEndMark(1);
        sim.train().coach(1).setEndMark(-1);
        sim.train().coach(2).setEndMark(2);
    });

    b.comm.assignIds(0);
    // As the detection timer does: ask for the next ID, one request at a time, until the coach
    // under the magnet takes it.
    const std::type_index assign(typeid(DccTaskKyrAssignIds));
    int asked = 0;
    for (int id = 1; id <= 3; ++id) {
        QVERIFY2(b.recorder.waitUntil([&] {
            // Ends first: a task's event is recorded before its end, so an ended request that
            // gave the ID is always seen here and never asked again.
            const bool idle = b.recorder.taskEnds(assign) == asked;
            if (b.recorder.eventsOf<KyrConsistIdPresent>().size() >= id)
                return true;
            if (idle) {
                b.comm.assignIds(id);
                ++asked;
            }
            return false;
        }, kWaitMs), qPrintable(QStringLiteral("consist ID %1 not taken").arg(id)));
        if (id == 3)
            break;
        // A coach that has its ID does not take the next one while the magnet is still over it.
        b.comm.assignIds(id + 1);
        ++asked;
        QVERIFY(b.recorder.waitForTaskEnds(asked, kWaitMs, assign));
        QCOMPARE(b.recorder.eventsOf<KyrConsistIdPresent>().size(), id);
        b.stepMagnet();
    }
    QCOMPARE(presence(b.recorder.eventsOf<KyrConsistIdPresent>()), QStringLiteral("1:1 2:-1 3:2"));
    for (const auto &e : b.recorder.eventsOf<KyrConsistIdPresent>())
        QVERIFY(e->isNew);
    QCOMPARE(b.server.withSimulator([](TilvaronSimulator &sim) {
        return QList<int>{sim.train().coach(0).consistId(), sim.train().coach(1).consistId(), sim.train().coach(2).consistId()};
    }), (QList<int>{1, 2, 3}));

    // Each new coach has its firmware version and text ID read.
    QVERIFY(b.taskEnded(typeid(DccTaskNewKyrReadTxtId), 3));
    QVERIFY(b.taskEnded(typeid(DccTaskKyrReadDecoderInfo), 3));
    QStringList infos;
    for (const auto &e : b.recorder.eventsOf<DccDecoderManufacturingInfo>())
        infos.append(QStringLiteral("%1:%2").arg(e->consistId).arg(e->fwVersion.value_or(-1), 0, 16));
    infos.sort();
    QCOMPARE(infos, (QStringList{"1:11", "2:11", "3:11"}));
    QStringList texts;
    for (const auto &e : b.recorder.eventsOf<DccTxtId>())
        if (e->txtId && !e->txtId->endsWith('\0') && e->txtId->size() >= 7)
            texts.append(QString::number(e->consistId) + ":" + QString::fromLatin1(*e->txtId));
    texts.removeDuplicates();
    texts.sort();
    QCOMPARE(texts, (QStringList{"1:Coach 1", "2:Coach 2", "3:Coach 3"}));

    // Coach 2 is taken off the track.
    b.server.withSimulator([](TilvaronSimulator &sim) { sim.train().coach(1).setConsistId(0); });
    b.recorder.clear();
    b.comm.checkIdPresence(3);
    QVERIFY(b.recorder.waitFor<KyrConsistIdPresent>(3, kWaitMs));
    QCOMPARE(presence(b.recorder.eventsOf<KyrConsistIdPresent>()), QStringLiteral("1:1 2:- 3:2"));
}

void TestKyrSimLink::readCvsOfCoach2_data()
{
    addLinkFaultRows();
}

void TestKyrSimLink::readCvsOfCoach2()
{
    QFETCH(QString, fault);
    Bench b;
    b.setLinkFault(fault);
    QVERIFY(b.start());
    b.scanned();
    QByteArray cvs(64, '\0');
    QRandomGenerator random(7);
    for (int i = 0; i < 64; ++i)
        cvs[i] = char(random.bounded(256));
    cvs[46] = char(quint8(cvs[46]) & 0x7F); // the presence probe is the question "is bit 7 of CV47 0"
    b.server.withSimulator([&](TilvaronSimulator &sim) {
        for (int i = 0; i < 64; ++i)
            sim.train().coach(1).memory().setCv(i, quint8(cvs[i]));
    });

    for (int i = 0; i < 64; ++i)
        b.comm.readByte(i, 2, broadcast, 12);
    // Split, each of the 1024 replies takes the 20 ms to its second half.
    QVERIFY(b.recorder.waitFor<TilvaronCv>(64, fault == "split" ? 2 * kWaitMs : kWaitMs));
    QByteArray read(64, '\0');
    for (const auto &e : b.recorder.eventsOf<TilvaronCv>()) {
        QCOMPARE(e->consistId, 2);
        read[e->cv] = char(e->value);
    }
    QCOMPARE(read.toHex(' '), cvs.toHex(' '));
    QVERIFY(b.taskEnded(typeid(DccTaskKyrReadByte), 64));
    QCOMPARE(b.recorder.taskRecords().count(), 64 * 2); // no failure
}

// A reply that comes when no task waits (late, or a stray frame) must not count for the next
// question; otherwise every later answer is taken for the one before it.
void TestKyrSimLink::staleReplyIsNotTakenForTheAnswer()
{
    Bench b;
    QVERIFY(b.start());
    b.scanned();
    b.server.withSimulator([](TilvaronSimulator &sim) { sim.train().coach(0).memory().setCv(5, 0x5A); });

    // An acknowledgement frame: 62 mA, status 1.
    b.server.injectBytes(QByteArray::fromHex("610010003e0000005e019c1800000100"));
    QVERIFY(b.recorder.waitUntil([&] { return b.comm.taskWorker.pendingReplies() == 1; }, kWaitMs));

    b.comm.readByte(5, 1, broadcast, 12);
    QVERIFY(b.recorder.waitFor<TilvaronCv>(1, kWaitMs));
    QCOMPARE(b.recorder.eventsOf<TilvaronCv>().first()->value, 0x5A);
}

// A version reply longer than one USB packet reaches the host in pieces.
void TestKyrSimLink::versionReplySplitInTwo()
{
    Bench b;
    b.setLinkFault("split");
    b.server.withSimulator([](TilvaronSimulator &sim) {
        sim.firmwareVersion().text = "1a2b3c4 Tilvaron firmware whose description runs past one USB packet";
    });
    QVERIFY(b.start());
    b.comm.sendSimpleCommand(tilvaron::kCmdVersion);
    QVERIFY(b.recorder.waitFor<TilvaronConnection>(1, kWaitMs));
    const auto connection = b.recorder.eventsOf<TilvaronConnection>().first();
    QCOMPARE(connection->state, 2);
    QCOMPARE(connection->firmwareDescription, QStringLiteral("Tilvaron firmware whose description runs past one USB packet"));
}

void TestKyrSimLink::textId_data()
{
    QTest::addColumn<int>("consistId");
    QTest::addColumn<DccAddress>("address");
    QTest::addColumn<QString>("locoCvs"); // CV29, CV17, CV18 of the locomotive ("" keeps CV1 = 3)

    QTest::newRow("by consist ID") << 2 << broadcast << "";
    QTest::newRow("by short address read in service mode") << 0 << broadcast << "";
    QTest::newRow("by long address read in service mode") << 0 << broadcast << "26 c4 d2";
    QTest::newRow("by given address") << 0 << DccAddress{3, DccAddress::PrimaryShort} << "";
}

void TestKyrSimLink::textId()
{
    QFETCH(int, consistId);
    QFETCH(DccAddress, address);
    QFETCH(QString, locoCvs);

    Bench b;
    QVERIFY(b.start());
    b.scanned();
    const QByteArray locoBytes = QByteArray::fromHex(locoCvs.toLatin1());
    if (locoBytes.size() == 3)
        b.server.withSimulator([&](TilvaronSimulator &sim) {
            sim.train().loco().setCv(29, quint8(locoBytes[0]));
            sim.train().loco().setCv(17, quint8(locoBytes[1]));
            sim.train().loco().setCv(18, quint8(locoBytes[2]));
        });
    auto held = [&] {
        return b.server.withSimulator([&](TilvaronSimulator &sim) {
            return consistId ? sim.train().coach(consistId - 1).memory().textId() : sim.train().loco().memory().textId();
        });
    };

    b.comm.taskWorker.enqueue(new DccTaskNewKyrWriteTxtId(consistId, address, "Hello KYR"));
    QVERIFY(b.taskEnded(typeid(DccTaskNewKyrWriteTxtId)));
    QCOMPARE(held(), QByteArray("Hello KYR").leftJustified(12, '\0'));
    QVERIFY(b.recorder.eventsOf<DccTxtId>().last()->txtId.has_value());

    b.recorder.clear();
    b.comm.taskWorker.enqueue(new DccTaskNewKyrReadTxtId(consistId, address));
    QVERIFY(b.taskEnded(typeid(DccTaskNewKyrReadTxtId)));
    QCOMPARE(b.recorder.eventsOf<DccTxtId>().last()->txtId, std::optional<QByteArray>("Hello KYR"));
    QCOMPARE(b.recorder.eventsOf<DccTxtId>().last()->consistId, consistId);
    QCOMPARE(b.recorder.failureOf(std::type_index(typeid(DccTaskNewKyrReadTxtId))), std::nullopt);
}

void TestKyrSimLink::configurationWrite_data()
{
    QTest::addColumn<TrainFormationConfig>("cfg");
    QTest::addColumn<QString>("addressCvs"); // CV1, CV17, CV18, CV19, CV20, CV29 of every coach

    // Coaches face forward; CV29 starts at 06 and CV1 at 3, CV17/CV18 at 0.
    QTest::newRow("kind 1") << config(1, 42) << "2a 00 00 00 00 06";
    QTest::newRow("kind 2") << config(2, 1234) << "03 c4 d2 00 00 26";
    QTest::newRow("kind 3") << config(3, 5) << "03 00 00 05 00 06";
    QTest::newRow("kind 4") << config(4, 10239) << "03 00 00 27 66 06";
}

void TestKyrSimLink::configurationWrite()
{
    QFETCH(TrainFormationConfig, cfg);
    QFETCH(QString, addressCvs);

    Bench b;
    QVERIFY(b.start());
    b.scanned();

    b.comm.configTrainFormation(cfg);
    QVERIFY(b.taskEnded(typeid(DccTaskKyrConfigTrainFormation)));
    QCOMPARE(b.recorder.failureOf(std::type_index(typeid(DccTaskKyrConfigTrainFormation))), std::nullopt);
    QCOMPARE(b.recorder.count<DccMsgIdProgress>(), 3 * 15);

    // Outputs of the worked example: cab lights in coach 1, the far tail lamp in coach 3.
    const QStringList outputs{"04 04 02 01 10 20", "00 00 02 00 00 00", "08 08 02 00 00 00"};
    for (int coach = 0; coach < 3; ++coach) {
        const QByteArray cvs = b.coachCvs(coach);
        auto at = [&](std::initializer_list<int> numbers) {
            QByteArray bytes;
            for (int n : numbers)
                bytes.append(cvs.at(n - 1));
            return QString::fromLatin1(bytes.toHex(' '));
        };
        QCOMPARE(at({1, 17, 18, 19, 20, 29}), addressCvs);
        QCOMPARE(at({13, 14, 49}), QStringLiteral("01 00 01")); // F1 stays on in analog operation
        QCOMPARE(at({21, 22}), cfg.addressKind >= 3 ? QStringLiteral("0f 03") : QStringLiteral("00 00"));
        QCOMPARE(at({33, 34, 35, 36, 37, 38}), outputs[coach]);
    }
}

void TestKyrSimLink::failure_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("exception");
    QTest::addColumn<int>("progress"); // events posted before the failure

    QTest::newRow("no reply in coach 2") << "drop a reply" << "NoResponseException" << 15;
    QTest::newRow("coach 2 never answers its assign") << "coach 2 gone" << "NoResponseException" << 15;
    QTest::newRow("read-back differs in coach 1") << "corrupt writes" << "DataWriteException" << 0;
}

// A configuration write that fails: the coaches before the failing one keep their new
// configuration, the failing one what was written so far, later ones are untouched.
void TestKyrSimLink::failure()
{
    QFETCH(QString, fault);
    QFETCH(QString, exception);
    QFETCH(int, progress);

    Bench b;
    QVERIFY(b.start());
    b.scanned();
    const QByteArray before[3] = {b.coachCvs(0), b.coachCvs(1), b.coachCvs(2)};

    b.server.withSimulator([&](TilvaronSimulator &sim) {
        tilvaronsim::FaultPlan faults;
        if (fault == "drop a reply") {
            // Coach 1 takes 406 frames: the assign exchange, CV29 read, CV19 and CV20 written,
            // CV21 and CV22 read and written, CV49, CV13, CV14 and CV33 to CV46 written (16
            // questions per read, one more frame per write). Coach 2's reply goes missing
            // while its CV21 is read, after CV19 and CV20 have been written.
            faults.dropReplyToFrame = sim.framesReceived() + 406 + 1 + 16 + 17 + 17 + 5;
        } else if (fault == "coach 2 gone") {
            sim.train().coach(1).setConsistId(0);
        } else {
            faults.corruptWrites = -1;
        }
        sim.setFaults(faults);
    });
    b.comm.configTrainFormation(config(3, 5));
    QVERIFY(b.taskEnded(typeid(DccTaskKyrConfigTrainFormation)));
    const auto failure = b.recorder.failureOf(std::type_index(typeid(DccTaskKyrConfigTrainFormation)));
    QVERIFY(failure);
    QVERIFY2(QString::fromLatin1(failure->name()).endsWith(exception), failure->name());
    QCOMPARE(b.recorder.count<DccMsgIdProgress>(), progress);

    const QByteArray coach1 = b.coachCvs(0);
    const QByteArray coach2 = b.coachCvs(1);
    QCOMPARE(b.coachCvs(2), before[2]);
    if (fault == "corrupt writes") {
        // The first write (CV19 = 5) read back wrong three times; its last value stays.
        QCOMPARE(int(coach1.at(18)), 5 ^ 1);
        QCOMPARE(QByteArray(coach1).replace(18, 1, before[0].mid(18, 1)), before[0]);
        QCOMPARE(coach2, before[1]);
        return;
    }
    QCOMPARE(coach1.mid(32, 6).toHex(' '), QByteArray("04 04 02 01 10 20"));
    QCOMPARE(int(coach1.at(18)), 5);
    if (fault == "coach 2 gone") {
        QCOMPARE(coach2, before[1]);
    } else {
        QCOMPARE(coach2.mid(18, 2).toHex(' '), QByteArray("05 00"));
        QCOMPARE(coach2.mid(20), before[1].mid(20));
    }
}

QTEST_GUILESS_MAIN(TestKyrSimLink)
#include "tst_kyrsimlink.moc"
