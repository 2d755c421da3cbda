/*
 * Drives TilvaronSimulator through the faults a FaultPlan can inject and through its link pacing
 * models. Each test builds a simulator, installs a plan with setFaults before calling receive, and
 * checks the returned Transmission list: how many there are, their bytes, their delayUs offsets
 * and the unplug flag. Seeded-chance faults run twice with one seed to show the run repeats, and
 * once with another seed to show it changes. The pacing tests compare delays with serial byte
 * times, USB bit times or track bit times.
 */
#include "simtestutil.h"
#include "tilvaronsimulator.h"

#include <QTest>

#include <algorithm>

using namespace tilvaronsim;
using namespace simtest;
using namespace std::chrono_literals;

namespace {

// A simulator with coach 1 holding consist ID 1.
std::unique_ptr<TilvaronSimulator> withCoach()
{
    auto sim = std::make_unique<TilvaronSimulator>(1);
    sim->train().coach(0).setConsistId(1);
    return sim;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void dropReplyToFrameN();
    void dropReplyBySeededChance_data();
    void dropReplyBySeededChance();
    void wrongVerifyAnswers();
    void corruptWrite();
    void splitReply();
    void garbageBeforeReply();
    void delayedReply();
    void lateReply_data();
    void lateReply();
    void lateReplyBySeededChance();
    void unplugAfterFrameN();
    void serialPacing();
    void trackPacing();
    void usbPacing();
};

void TestFaults::dropReplyToFrameN()
{
    TilvaronSimulator sim;
    FaultPlan plan;
    // Frames are counted from 1, so only the reply to the second of four identical frames is
    // dropped, which gives the reply counts 1, 0, 1, 1.
    plan.dropReplyToFrame = 2;
    sim.setFaults(plan);
    QList<int> replies;
    for (int i = 0; i < 4; ++i)
        replies.append(int(splitReplies(joined(sim.receive(ackFrame(hex("030f"))))).size()));
    QCOMPARE(replies, (QList<int>{1, 0, 1, 1}));
}

void TestFaults::dropReplyBySeededChance_data()
{
    QTest::addColumn<double>("probability");
    QTest::addColumn<int>("minDropped");
    QTest::addColumn<int>("maxDropped");

    QTest::newRow("never") << 0.0 << 0 << 0;
    // About half of 200 replies should drop; the bounds allow 30 either side of 100, so the seed's
    // draw need not land on the mean.
    QTest::newRow("half") << 0.5 << 70 << 130;
    QTest::newRow("always") << 1.0 << 200 << 200;
}

void TestFaults::dropReplyBySeededChance()
{
    QFETCH(double, probability);
    QFETCH(int, minDropped);
    QFETCH(int, maxDropped);

    // Sends 200 version requests to a fresh simulator with the given seed and records an x for
    // each empty reply list, so two runs can be compared as strings.
    auto pattern = [probability](quint32 seed) {
        TilvaronSimulator sim;
        FaultPlan plan;
        plan.dropReplyProbability = probability;
        plan.seed = seed;
        sim.setFaults(plan);
        QString dropped;
        for (int i = 0; i < 200; ++i)
            dropped += sim.receive(simpleCommand('V')).isEmpty() ? 'x' : '.';
        return dropped;
    };
    const QString first = pattern(7);
    QVERIFY(first.count('x') >= minDropped && first.count('x') <= maxDropped);
    QCOMPARE(pattern(7), first);     // the seed repeats the run
    // At 0 and 1 every seed gives the same all-dot or all-x string, so only an intermediate
    // probability must differ between seeds 7 and 8.
    if (probability > 0.0 && probability < 1.0)
        QVERIFY(pattern(8) != first);
}

void TestFaults::wrongVerifyAnswers()
{
    auto sim = withCoach();
    FaultPlan plan;
    // A count of 1 turns only the first verify answer: the same question gets status 0 first, then
    // its true status 1.
    plan.wrongVerifyAnswers = 1;
    sim->setFaults(plan);
    const QByteArray isOne = ackFrame(kyr(0xA1, 46, 0x08)); // CV47 = 0x11: bit 0 is 1
    QCOMPARE(ackOf(sim->receive(isOne)).status, quint8(0));
    QCOMPARE(ackOf(sim->receive(isOne)).status, quint8(1));

    // -1 turns every verify answer, so the status stays 0 on each repetition.
    plan.wrongVerifyAnswers = -1;
    sim->setFaults(plan);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(ackOf(sim->receive(isOne)).status, quint8(0));
    // The loco's service-mode verify is turned as well.
    sim->receive(plainFrame(hex("0000")));
    QCOMPARE(ackOf(sim->receive(ackFrame(hex("741c06")))).status, quint8(0));
}

void TestFaults::corruptWrite()
{
    auto sim = withCoach();
    FaultPlan plan;
    // Only the first write is corrupted: the value at index 48 differs after it, and the identical
    // second write lands.
    plan.corruptWrites = 1;
    sim->setFaults(plan);
    sim->receive(plainFrame(kyr(0xC1, 48, 0x02)));
    QVERIFY(quint8(sim->train().coach(0).memory().cv().at(48)) != 0x02);
    sim->receive(plainFrame(kyr(0xC1, 48, 0x02)));
    QCOMPARE(quint8(sim->train().coach(0).memory().cv().at(48)), quint8(0x02));

    // Service-mode write: acknowledged, but the read-back differs.
    plan.corruptWrites = 1;
    // Installing the plan again allows one more corrupted write, as the service-mode result below
    // expects.
    sim->setFaults(plan);
    sim->receive(plainFrame(hex("0000")));
    QCOMPARE(ackOf(sim->receive(ackFrame(hex("7c0005")))).status, quint8(2));
    QVERIFY(sim->train().loco().cv(1) != 5);
}

void TestFaults::splitReply()
{
    TilvaronSimulator sim;
    const QByteArray whole = joined(sim.receive(simpleCommand('V')));
    FaultPlan plan;
    plan.splitReplies = true;
    plan.splitGap = 30ms;
    sim.setFaults(plan);
    const QList<Transmission> out = sim.receive(simpleCommand('V'));
    QCOMPARE(out.size(), 2);
    QVERIFY(!out.at(0).bytes.isEmpty() && !out.at(1).bytes.isEmpty());
    QCOMPARE(out.at(0).bytes + out.at(1).bytes, whole);
    // The second piece goes out splitGap later, so 30 ms shows as 30000 us between the two delayUs
    // values.
    QCOMPARE(out.at(1).delayUs - out.at(0).delayUs, 30000);
}

void TestFaults::garbageBeforeReply()
{
    TilvaronSimulator sim;
    FaultPlan plan;
    // Only the reply to frame 2 gets the garbage in front, so the first request still yields one
    // transmission.
    plan.garbageBeforeReplyToFrame = 2;
    plan.garbage = hex("deadbeef");
    sim.setFaults(plan);
    QCOMPARE(sim.receive(simpleCommand('V')).size(), 1);
    const QList<Transmission> out = sim.receive(simpleCommand('V'));
    QCOMPARE(out.size(), 2);
    QCOMPARE(out.at(0).bytes, hex("deadbeef"));
    QCOMPARE(out.at(1).bytes.left(1), QByteArray("v"));
    QVERIFY(out.at(1).delayUs > out.at(0).delayUs); // its own write, not glued to the reply

    // With garbageBeforeEveryReply set, the third request also gets garbage, although frame 3 is
    // not the numbered frame.
    plan.garbageBeforeEveryReply = true;
    sim.setFaults(plan);
    QCOMPARE(sim.receive(simpleCommand('V')).size(), 2);
}

void TestFaults::delayedReply()
{
    TilvaronSimulator sim;
    FaultPlan plan;
    plan.replyDelay = 150ms;
    sim.setFaults(plan);
    const QList<Transmission> out = sim.receive(ackFrame(hex("030f")));
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.first().delayUs, 150000);
}

void TestFaults::lateReply_data()
{
    QTest::addColumn<int>("toFrame");
    QTest::addColumn<int>("every");
    QTest::addColumn<QList<qint64>>("delaysMs"); // of the replies to frames 1 to 6

    // Each row lists the delays in ms of six replies; a late reply is expected at 2500 ms when
    // lateReplyDelay is left unset.
    QTest::newRow("the reply to frame 2") << 2 << 0 << QList<qint64>{0, 2500, 0, 0, 0, 0};
    QTest::newRow("every third reply") << 0 << 3 << QList<qint64>{0, 0, 2500, 0, 0, 2500};
    // Both rules apply together: frame 1 is late by number and frame 4 as every fourth, so the
    // late replies fall on frames 1 and 4.
    QTest::newRow("both") << 1 << 4 << QList<qint64>{2500, 0, 0, 2500, 0, 0};
}

void TestFaults::lateReply()
{
    QFETCH(int, toFrame);
    QFETCH(int, every);
    QFETCH(QList<qint64>, delaysMs);

    TilvaronSimulator sim;
    FaultPlan plan;
    plan.lateReplyToFrame = toFrame;
    plan.lateReplyEvery = every;
    sim.setFaults(plan);
    QList<qint64> delays;
    for (int i = 0; i < 6; ++i) {
        const QList<Transmission> out = sim.receive(ackFrame(hex("030f")));
        QCOMPARE(out.size(), 1);
        delays.append(out.first().delayUs / 1000);
    }
    QCOMPARE(delays, delaysMs);
    // lateReplies counts the late replies, e.g. 2 for the every-third row, where frames 3 and 6
    // are late.
    QCOMPARE(sim.lateReplies(), int(delaysMs.size() - delaysMs.count(0)));
}

void TestFaults::lateReplyBySeededChance()
{
    TilvaronSimulator sim;
    FaultPlan plan;
    plan.lateReplyProbability = 0.25;
    plan.seed = 5;
    // Late delays are drawn from lateReplyDelay to lateReplyDelayMax, here 2100 to 5000 ms.
    plan.lateReplyDelay = 2100ms;
    plan.lateReplyDelayMax = 5000ms;
    QList<qint64> first;
    for (int run = 0; run < 2; ++run) {
        sim.setFaults(plan); // the same seed draws the same replies and delays again
        QList<qint64> late;
        for (int i = 0; i < 200; ++i) {
            const QList<Transmission> out = sim.receive(ackFrame(hex("030f")));
            QCOMPARE(out.size(), 1);
            if (out.first().delayUs > 0)
                late.append(out.first().delayUs / 1000);
        }
        // At a 0.25 chance over 200 replies about 50 are late; 30 to 70 leaves room for the seed's
        // draw.
        QVERIFY2(late.size() >= 30 && late.size() <= 70, qPrintable(QString::number(late.size())));
        for (qint64 ms : late)
            QVERIFY2(ms >= 2100 && ms <= 5000, qPrintable(QString::number(ms)));
        QVERIFY(*std::max_element(late.begin(), late.end()) > *std::min_element(late.begin(), late.end()));
        if (run == 0)
            first = late;
        else
            QCOMPARE(late, first);
    }
}

void TestFaults::unplugAfterFrameN()
{
    TilvaronSimulator sim;
    FaultPlan plan;
    plan.unplugAfterFrame = 2;
    sim.setFaults(plan);
    QCOMPARE(sim.receive(simpleCommand('V')).size(), 1);
    // Two frames arrive in one write; the plug is pulled after frame 2, so no reply goes out,
    // frame 3 is never counted and the only transmission is the empty unplug marker.
    const QList<Transmission> out = sim.receive(simpleCommand('V') + simpleCommand('V'));
    QCOMPARE(out.size(), 1);
    QVERIFY(out.first().unplug);
    QVERIFY(out.first().bytes.isEmpty());
    QVERIFY(sim.unplugged());
    QVERIFY(sim.receive(simpleCommand('V')).isEmpty());
    QCOMPARE(sim.framesReceived(), 2);
}

// At 9600 baud 8N1 a byte takes 10/9600 s: the 4-byte request and the 43-byte reply.
void TestFaults::serialPacing()
{
    TilvaronSimulator sim;
    sim.setPacing({true, false});
    const QList<Transmission> out = sim.receive(simpleCommand('V'));
    QCOMPARE(out.size(), 1);
    // 4 request bytes plus the 43-byte reply make 47 bytes, and 47 * 1041667 / 1000 = 48958 us; 2
    // us of tolerance covers rounding serialTimeUs separately for request and reply.
    const qint64 bytes = 4 + out.first().bytes.size();
    QCOMPARE(out.first().delayUs, TilvaronSimulator::serialTimeUs(4) + TilvaronSimulator::serialTimeUs(bytes - 4));
    QVERIFY(qAbs(out.first().delayUs - bytes * 1041667 / 1000) <= 2);

    // The device works one frame after the other: a second request waits for the first.
    const QList<Transmission> two = sim.receive(simpleCommand('V') + simpleCommand('V'));
    QCOMPARE(two.size(), 2);
    // The second reply cannot go out before the first is done and the second 4-byte request has
    // also taken its time on the line.
    QVERIFY(two.at(1).delayUs >= two.at(0).delayUs + TilvaronSimulator::serialTimeUs(4));
}

// The USB-native model: the bytes at 12 Mbit/s, the packet at its track time.
void TestFaults::usbPacing()
{
    TilvaronSimulator sim;
    sim.setPacing(LinkPacing::usbModel());
    const QList<Transmission> version = sim.receive(simpleCommand('V'));
    QCOMPARE(version.size(), 1);
    const qint64 bytes = 4 + version.first().bytes.size();
    // At 12 Mbit/s a byte takes 8/12 us: 47 bytes are 376 bits, so the delay must lie from 376/12
    // - 2 = 29 to (376 + 22)/12 = 33 us.
    QVERIFY2(version.first().delayUs <= (bytes * 8 + 22) / 12, qPrintable(QString::number(version.first().delayUs)));
    QVERIFY(version.first().delayUs >= bytes * 8 / 12 - 2);

    // FF 00 FF with its 6 ms window as on the serial model, plus under 30 us for its 14+16 bytes.
    sim.advance(100);
    const QList<Transmission> ack = sim.receive(ackFrame(hex("ff00")));
    QCOMPARE(ack.size(), 1);
    // 29 * 116 + 11 * 200 + 6000 = 11564 us, the same track time that trackPacing expects.
    const qint64 track = 29 * 116 + 11 * 200 + 6000;
    QVERIFY2(ack.first().delayUs > track && ack.first().delayUs < track + 30, qPrintable(QString::number(ack.first().delayUs)));
}

void TestFaults::trackPacing()
{
    TilvaronSimulator sim;
    sim.setPacing({false, true});
    // FF 00 FF at 12 preamble bits: 29 ones of 116 us, 11 zeros of 200 us, then the 6 ms window.
    const QList<Transmission> out = sim.receive(ackFrame(hex("ff00")));
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.first().delayUs, 29 * 116 + 11 * 200 + 6000);
    // A plain packet delays what comes behind it by its bit time (once the device is idle again).
    sim.advance(100);
    const QList<Transmission> behind = sim.receive(plainFrame(hex("ff00")) + simpleCommand('V'));
    QCOMPARE(behind.size(), 1);
    // The plain packet gets no reply; the version reply waits its bit time of 3364 + 2200 = 5564
    // us, without the 6 ms window of the acknowledged case.
    QCOMPARE(behind.first().delayUs, 29 * 116 + 11 * 200);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
