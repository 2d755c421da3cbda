// The formation configuration write, checked against the CV memories of simulated coaches.
#include "kyr/kyrtesthelpers.h"
#include "kyr/simtrack.h"

#include "eventrecorder.h"
#include "taskbench.h"
#include "taskexceptions.h"
#include "tasks/kyr/dcctaskkyrconfigtrainformation.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QtTest>

// Lets the config struct travel through QTest data columns, which hold values as QVariant.
Q_DECLARE_METATYPE(TrainFormationConfig)

namespace {

constexpr int kWaitMs = 60000;

// Memory index of a CV number.
constexpr int cvIndex(int cv) { return cv - 1; }

// Rows that don't test analogMask or magnetAction leave them at 0 through the defaults.
TrainFormationConfig config(int kind, int address, int coaches, int locoPosition, bool reverse,
                            std::array<int, 5> lights, quint32 analogMask = 0, int magnetAction = 0)
{
    TrainFormationConfig c;
    c.address = address;
    c.addressKind = kind;
    c.coachCount = coaches;
    c.locoPosition = locoPosition;
    c.reverse = reverse;
    c.lightFunction = lights;
    c.analogMask = analogMask;
    c.magnetAction = magnetAction;
    return c;
}

// "cv=value" pairs, values in hexadecimal, e.g. "19=05 33=04".
QMap<int, int> cvText(const QString &text)
{
    // The key is read as decimal and the value as hex: "33=04" gives 33 → 4. A repeated key keeps
    // its last value. An empty text gives an empty map, so a missing preset sets nothing. QMap
    // sorts by key, so the order of the pairs in the text doesn't matter.
    QMap<int, int> cvs;
    for (const QString &pair : text.split(' ', Qt::SkipEmptyParts))
        cvs.insert(pair.section('=', 0, 0).toInt(), pair.section('=', 1).toInt(nullptr, 16));
    return cvs;
}

QString actualText(const QByteArray &memory, const QMap<int, int> &expected)
{
    // Reads only the CVs named in expected, at memory index cv - 1. Any CV not listed goes
    // unchecked. Both sides print in the same "cv=xx" form, so a failing QCOMPARE shows readable
    // pairs.
    QStringList parts;
    for (auto it = expected.begin(); it != expected.end(); ++it)
        parts.append(QStringLiteral("%1=%2").arg(it.key()).arg(quint8(memory.at(cvIndex(it.key()))), 2, 16,
                                                                QLatin1Char('0')));
    return parts.join(' ');
}

QString expectedText(const QMap<int, int> &expected)
{
    QStringList parts;
    // Values are padded to two hex digits (5 → "05"), and keys come out in ascending order,
    // matching actualText.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        parts.append(QStringLiteral("%1=%2").arg(it.key()).arg(it.value(), 2, 16, QLatin1Char('0')));
    return parts.join(' ');
}

// A train after its scan: coach i holds consist ID i + 1. presets: "cv=value" per coach.
void prepareTrain(SimTrack &track, const QList<int> &endMarks, const QStringList &presets)
{
    // presets.value(i) gives an empty string past the list's end, so an empty preset list leaves
    // every coach's memory as the simulator made it.
    track.with([&](tilvaronsim::TilvaronSimulator &sim) {
        for (int i = 0; i < endMarks.size(); ++i) {
            auto &coach = sim.train().coach(i);
            coach.setConsistId(i + 1);
            coach.setEndMark(qint16(endMarks[i]));
            const QMap<int, int> preset = cvText(presets.value(i));
            for (auto it = preset.begin(); it != preset.end(); ++it)
                coach.memory().setCv(cvIndex(it.key()), quint8(it.value()));
        }
    });
}

// Expected values for the worked example, config(3, 5, 3, 0, false, {0..4}). Kind 3 with address 5
// gives CV19 = 05 and CV20 = 00. Only coach 1 has CV40 to CV45 checked. The coaches differ in
// CV33/CV34 (04, 00, 08) and in CV36 to CV38.
const QString kWorkedCoach1 = "19=05 20=00 21=0f 22=03 29=06 33=04 34=04 35=02 36=01 37=10 38=20 39=00 40=00 41=00 "
                              "42=00 43=00 44=00 45=00 46=00";
const QString kWorkedCoach2 = "19=05 20=00 21=0f 22=03 29=06 33=00 34=00 35=02 36=00 37=00 38=00 39=00 46=00";
const QString kWorkedCoach3 = "19=05 20=00 21=0f 22=03 29=06 33=08 34=08 35=02 36=00 37=00 38=00 39=00 46=00";

} // namespace

class TestFormationWrite : public QObject
{
    Q_OBJECT

private slots:
    void coachMemories_data();
    void coachMemories();
    void fifteenProgressEventsPerCoach();
    void noCoachesSendsNothing();
    void unknownAddressKindAfterTheFirstAssignExchange();
    void failureUndoesNothing_data();
    void failureUndoesNothing();
    void assignWithoutTheCoachsAnswer_data();
    void assignWithoutTheCoachsAnswer();
    void functionWord_data();
    void functionWord();
};

void TestFormationWrite::coachMemories_data()
{
    QTest::addColumn<TrainFormationConfig>("cfg");
    QTest::addColumn<QList<int>>("endMarks");
    QTest::addColumn<QStringList>("presets");  // CVs set before the write, per coach
    QTest::addColumn<QStringList>("expected"); // CVs after the write, per coach
    // The number of frames that write CV29, counted from the sent packets in coachMemories.
    QTest::addColumn<int>("cv29Writes");

    const std::array<int, 5> cabLights{0, 1, 2, 3, 4};

    QTest::newRow("worked example") << config(3, 5, 3, 0, false, cabLights) << QList<int>{1, 1, 1}
        << QStringList{} << QStringList{kWorkedCoach1, kWorkedCoach2, kWorkedCoach3} << 0;
    // The CV29 bit 0 preset in coach 2 is kept (29=07), and that coach's CV19 gets bit 7: 0x05
    // becomes 0x85, the same value reversing gives.
    QTest::newRow("worked example, CV29 bit 0 set in coach 2") << config(3, 5, 3, 0, false, cabLights)
        << QList<int>{1, 1, 1} << QStringList{"", "29=07", ""}
        << QStringList{kWorkedCoach1, QString(kWorkedCoach2).replace("19=05", "19=85").replace("29=06", "29=07"),
                       kWorkedCoach3} << 0;
    // Reversing sets bit 7 of CV19 in every coach: 0x05 | 0x80 = 0x85.
    QTest::newRow("worked example, reversed") << config(3, 5, 3, 0, true, cabLights) << QList<int>{1, 1, 1}
        << QStringList{}
        << QStringList{QString(kWorkedCoach1).replace("19=05", "19=85"), QString(kWorkedCoach2).replace("19=05", "19=85"),
                       QString(kWorkedCoach3).replace("19=05", "19=85")} << 0;

    // Kind 1: CV29 bit 0 follows the direction, bit 5 is cleared; only the light bits of
    // CV21/CV22 are cleared. Coach 1 faces forward (direction = reverse), coach 2 backward.
    QTest::newRow("kind 1, reversed") << config(1, 42, 2, 0, true, {0, 1, -1, -1, -1}, 0x03, 2)
        << QList<int>{5, -5} << QStringList{"29=26 21=ff 22=ff 19=85 17=c4", "29=26 21=ff 22=ff 19=85 17=c4"}
        << QStringList{"1=2a 13=01 14=03 17=c4 18=00 19=00 20=00 21=fe 22=fc 29=07 33=04 34=04 35=02 36=00 49=02",
                       "1=2a 13=01 14=03 17=c4 18=00 19=00 20=00 21=fe 22=fc 29=06 33=04 34=04 35=02 36=00 49=02"}
        << 2;
    // The preset 0x06 already matches, so CV29 is not written. Address 127 appears as CV1 = 0x7f.
    QTest::newRow("kind 1, CV29 already right") << config(1, 127, 1, 0, false, {0, -1, -1, -1, -1})
        << QList<int>{1} << QStringList{"29=06"}
        << QStringList{"1=7f 19=00 20=00 29=06 33=0c 34=0c 35=00"} << 0;

    // Kind 2: CV29 bit 5 set; CV1 left alone. A single coach lights both tail outputs and no
    // cab light; lights sharing a function share its CV; nothing to clear in CV21/CV22.
    QTest::newRow("kind 2, address 1234, single coach") << config(2, 1234, 1, 1, false, {3, 3, 5, -1, 12}, 0, 3)
        << QList<int>{-1} << QStringList{}
        << QStringList{"1=03 13=00 14=00 17=c4 18=d2 19=00 20=00 21=00 22=00 29=27 33=00 34=00 37=0e 39=00 46=00 49=03"}
        << 1;

    // Kind 4: CV29 only read; the direction flag in CV19; the light bits set in CV21/CV22,
    // others kept. Locomotive on the right.
    QTest::newRow("kind 4, address 10239") << config(4, 10239, 3, 1, false, {0, 2, 1, 4, 4})
        << QList<int>{-1, 1, -1} << QStringList{"29=06 21=80 22=40", "29=07 21=80 22=40", "29=06 21=80 22=40"}
        << QStringList{"19=a7 20=66 21=8b 22=43 29=06 33=04 34=04 35=01 36=02 37=00 38=30",
                       "19=a7 20=66 21=8b 22=43 29=07 33=00 34=00 35=00 36=02 37=00 38=00",
                       "19=a7 20=66 21=8b 22=43 29=06 33=08 34=08 35=00 36=02 37=00 38=00"}
        << 0;

    // Kind 3 with end mark 0, taken as facing backward; toggling reverse toggles the flag.
    QTest::newRow("kind 3, address 120, end mark 0") << config(3, 120, 1, 0, false, {0, -1, -1, -1, -1}, 0x03)
        << QList<int>{0} << QStringList{} << QStringList{"13=01 14=03 19=f8 20=00 29=06 33=0c 34=0c"} << 0;
    // The same coach reversed: bit 7 of CV19 toggles back off, so 0xf8 becomes 0x78 = 120.
    QTest::newRow("kind 3, address 120, end mark 0, reversed") << config(3, 120, 1, 0, true, {0, -1, -1, -1, -1}, 0x03)
        << QList<int>{0} << QStringList{} << QStringList{"13=01 14=03 19=78 20=00 29=06 33=0c 34=0c"} << 0;
}

void TestFormationWrite::coachMemories()
{
    QFETCH(TrainFormationConfig, cfg);
    QFETCH(QList<int>, endMarks);
    QFETCH(QStringList, presets);
    QFETCH(QStringList, expected);
    QFETCH(int, cv29Writes);

    // The bench gets one simulated coach per end mark.
    SimBench bench(int(endMarks.size()));
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    SimTrack &track = bench.track;
    prepareTrain(track, endMarks, presets);

    comm.taskWorker.enqueue(new DccTaskKyrConfigTrainFormation(cfg, 1));
    QVERIFY(recorder.waitForTaskEnds(1, kWaitMs));
    // Checked before reading memories, so a failed task shows as its failure rather than as CV
    // differences.
    QCOMPARE(recorder.failureOf(std::type_index(typeid(DccTaskKyrConfigTrainFormation))), std::nullopt);

    for (int i = 0; i < expected.size(); ++i) {
        const QMap<int, int> want = cvText(expected[i]);
        QCOMPARE(actualText(track.coachCvs(i), want), expectedText(want));
    }
    int writes = 0;
    // A frame counts as a CV29 write when its code is 'c', its payload has five bytes and byte 3
    // holds index 28.
    for (const SentFrame &f : responder.packets())
        writes += f.code == 'c' && f.payload.size() == 5 && quint8(f.payload[3]) == cvIndex(29) ? 1 : 0;
    QCOMPARE(writes, cv29Writes);
}

void TestFormationWrite::fifteenProgressEventsPerCoach()
{
    SimBench bench(2);
    TilvaronComm &comm = *bench.comm;
    EventRecorder &recorder = bench.recorder;
    SimTrack &track = bench.track;
    prepareTrain(track, {1, -1}, {});

    comm.taskWorker.enqueue(new DccTaskKyrConfigTrainFormation(config(3, 5, 2, 0, false, {0, 1, 2, 3, 4}), 1));
    QVERIFY(recorder.waitForTaskEnds(1, kWaitMs));

    // Every event must carry maximum 15. Per coach, the expected values are 2, then 2 again up to
    // 15: fifteen events, coach 1's all before coach 2's.
    QStringList progress;
    for (const auto &e : recorder.eventsOf<DccMsgIdProgress>()) {
        QCOMPARE(e->maximum, 15);
        progress.append(QStringLiteral("%1:%2").arg(e->consistId).arg(e->value));
    }
    QStringList expected;
    for (int coach = 1; coach <= 2; ++coach) {
        expected.append(QStringLiteral("%1:2").arg(coach));
        for (int value = 2; value <= 15; ++value)
            expected.append(QStringLiteral("%1:%2").arg(coach).arg(value));
    }
    QCOMPARE(progress, expected);
}

// With a coach count of 0, the task finishes without sending any frame or posting progress.
void TestFormationWrite::noCoachesSendsNothing()
{
    TaskBench bench;
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    const WorkerOutcome out = runOnWorker(comm, [](TaskWorker *w) {
        return DccTaskKyrConfigTrainFormation(config(3, 5, 0, 0, false, {0, 1, 2, 3, 4})).execute(w, false);
    }, kWaitMs);
    QCOMPARE(outcomeText(out), QStringLiteral("done"));
    QCOMPARE(responder.frameCount(), 0);
    QCOMPARE(recorder.count<DccMsgIdProgress>(), 0);
}

// Address kind 0 is refused only after coach 1's assign exchange has gone out, and before any CV
// of it is touched.
void TestFormationWrite::unknownAddressKindAfterTheFirstAssignExchange()
{
    SimBench bench(2);
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    SimTrack &track = bench.track;
    prepareTrain(track, {1, 1}, {});
    const QByteArray before = track.coachCvs(0);

    const WorkerOutcome out = runOnWorker(comm, [](TaskWorker *w) {
        return DccTaskKyrConfigTrainFormation(config(0, 5, 2, 0, false, {0, 1, 2, 3, 4})).execute(w, false);
    }, kWaitMs);
    QCOMPARE(outcomeText(out), QStringLiteral("WrongParameterException"));
    // Byte 21 is 0x20 | 1, the assign exchange for coach 1; the same text is matched in
    // assignWithoutTheCoachsAnswer.
    QCOMPARE(describe(responder.packets()), QStringList{"a @12 &12000 00 1A 21 00 00"});
    QCOMPARE(track.coachCvs(0), before);
    QCOMPARE(recorder.count<DccMsgIdProgress>(), 0);
}

// Coach 1 completes in every row (15 progress events). Coach 3 is never reached, and coach 2 keeps
// whatever the fault left.
void TestFormationWrite::failureUndoesNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("coach2");   // what coach 2 holds afterwards
    QTest::addColumn<int>("progress");     // events posted before the failure

    // Coach 2's CV49 never reads back: CV19 to CV22 are already written, the outputs not yet.
    QTest::newRow("read-back differs") << "corrupt CV49" << "DataWriteException"
                                       << "19=05 20=00 21=4f 22=43 49=01 33=ff 46=ff" << 15;
    // Coach 2 has lost its ID: its assign exchange never gets the coach's answer.
    QTest::newRow("coach gone") << "no coach 2" << "NoResponseException"
                                << "19=ff 20=ff 21=40 22=40 49=ff 33=ff 46=ff" << 15;
    // The reply to the question about coach 2's CV21 never comes.
    QTest::newRow("no reply") << "drop CV21 reply" << "NoResponseException"
                              << "19=05 20=00 21=40 22=40 49=ff 33=ff 46=ff" << 15;
}

void TestFormationWrite::failureUndoesNothing()
{
    QFETCH(QString, fault);
    QFETCH(QString, outcome);
    QFETCH(QString, coach2);
    QFETCH(int, progress);

    SimBench bench(3);
    TilvaronComm &comm = *bench.comm;
    EventRecorder &recorder = bench.recorder;
    SimTrack &track = bench.track;
    // Presets differ from what the write produces, so any byte the write reaches shows up.
    // CV21/CV22 start at 0x40 so the written bits add to it.
    const QString untouched = "19=ff 20=ff 21=40 22=40 29=06 33=ff 34=ff 46=ff 49=ff";
    prepareTrain(track, {1, 1, 1}, {untouched, untouched, untouched});
    const QByteArray coach3Before = track.coachCvs(2);
    // Consist ID 0 means coach 2 no longer answers as 2.
    if (fault == "no coach 2")
        track.with([](tilvaronsim::TilvaronSimulator &sim) { sim.train().coach(1).setConsistId(0); });
    // Runs before each frame reaches the simulator. The coach is the low five bits of payload byte
    // 2 (0x22 & 0x1F = 2), so faults are set only when coach 2's matching frame arrives, and
    // everything before it runs normally.
    track.beforeFrame = [fault](tilvaronsim::TilvaronSimulator &sim, const SentFrame &f) {
        const bool coach2 = f.payload.size() == 5 && (quint8(f.payload[2]) & 0x1F) == 2;
        if (!coach2)
            return;
        tilvaronsim::FaultPlan faults;
        if (fault == "corrupt CV49" && f.code == 'c' && quint8(f.payload[3]) == cvIndex(49))
            faults.corruptWrites = -1;
        else if (fault == "drop CV21 reply" && f.isAckDetect() && quint8(f.payload[3]) == cvIndex(21))
            faults.dropReplyToFrame = sim.framesReceived() + 1;
        else
            return;
        sim.setFaults(faults);
    };

    // Coach 1 is configured as in the worked example.
    const WorkerOutcome out = runOnWorker(comm, [](TaskWorker *w) {
        return DccTaskKyrConfigTrainFormation(config(3, 5, 3, 0, false, {0, 1, 2, 3, 4})).execute(w, false);
    }, kWaitMs);
    QCOMPARE(outcomeText(out), outcome);

    // Coach 1 matches the worked example except that CV21/CV22 keep their preset bit: 0x40 | 0x0f
    // = 0x4f and 0x40 | 0x03 = 0x43.
    const QMap<int, int> coach1 = cvText(QString(kWorkedCoach1).replace("21=0f 22=03", "21=4f 22=43"));
    QCOMPARE(actualText(track.coachCvs(0), coach1), expectedText(coach1));
    const QMap<int, int> want2 = cvText(coach2);
    QCOMPARE(actualText(track.coachCvs(1), want2), expectedText(want2));
    // Coach 3's whole memory is compared, not just selected CVs.
    QCOMPARE(track.coachCvs(2), coach3Before);
    QCOMPARE(recorder.count<DccMsgIdProgress>(), progress);
}

// Only an answer of status 2 (with module data) is the coach's answer to the assign exchange
// and carries its end mark. Any other record is asked again, as often as the retry count (3);
// then the write fails with NoResponseException before that coach is touched. Coaches face
// forward here, so a guessed end mark of 0 would set them up backwards.
void TestFormationWrite::assignWithoutTheCoachsAnswer_data()
{
    QTest::addColumn<QList<int>>("scripted"); // statuses of the first records, before the coaches answer
    QTest::addColumn<int>("lostCoach");       // position of a coach without its ID, -1 none
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QList<int>>("assigns");  // assign exchanges sent, per coach
    QTest::addColumn<int>("configured");      // coaches holding the worked example afterwards

    // Queued statuses are consumed first. One status 0 costs coach 1 a second assign (2). Three
    // non-2 records cost three extra, so 4. Four records use up 1 + 3 retries and fail with
    // coaches 2 and 3 never addressed.
    QTest::newRow("first assign not answered") << QList<int>{0} << -1 << "done" << QList<int>{2, 1, 1} << 3;
    QTest::newRow("first assign acknowledged without module data") << QList<int>{1} << -1 << "done"
                                                                    << QList<int>{2, 1, 1} << 3;
    QTest::newRow("three answers missing, the fourth comes") << QList<int>{0, 1, 0} << -1 << "done"
                                                              << QList<int>{4, 1, 1} << 3;
    QTest::newRow("every assign of coach 1 unanswered") << QList<int>{0, 0, 0, 0} << -1 << "NoResponseException"
                                                         << QList<int>{4, 0, 0} << 0;
    // Coach 1 completes with a single assign. Coach 2 gets 1 + 3 and fails, and coach 3 gets none.
    QTest::newRow("every assign of coach 2 unanswered") << QList<int>{} << 1 << "NoResponseException"
                                                         << QList<int>{1, 4, 0} << 1;
}

void TestFormationWrite::assignWithoutTheCoachsAnswer()
{
    QFETCH(QList<int>, scripted);
    QFETCH(int, lostCoach);
    QFETCH(QString, outcome);
    QFETCH(QList<int>, assigns);
    QFETCH(int, configured);

    SimBench bench(3);
    SimTrack &track = bench.track;
    prepareTrain(track, {1, 1, 1}, {});
    if (lostCoach >= 0)
        track.with([lostCoach](tilvaronsim::TilvaronSimulator &sim) { sim.train().coach(lostCoach).setConsistId(0); });
    QList<QByteArray> before;
    for (int i = 0; i < 3; ++i)
        before.append(track.coachCvs(i));
    // Records of the scripted device win over the coaches' answers.
    for (int status : scripted)
        bench.responder.queueAck(ScriptedResponder::ack(quint8(status)));

    const WorkerOutcome out = runOnWorker(*bench.comm, [](TaskWorker *w) {
        return DccTaskKyrConfigTrainFormation(config(3, 5, 3, 0, false, {0, 1, 2, 3, 4})).execute(w, false);
    }, kWaitMs);
    QCOMPARE(outcomeText(out), outcome);

    QList<int> sent{0, 0, 0};
    QList<int> touching{0, 0, 0}; // packets other than the assign exchange, per coach
    for (const SentFrame &f : bench.responder.packets()) {
        // Frames without a five-byte payload are given coach 0 and skipped, as is any coach number
        // outside 1 to 3.
        const int coach = f.payload.size() == 5 ? (quint8(f.payload[2]) & 0x1F) : 0;
        if (coach < 1 || coach > 3)
            continue;
        // The assign text for coach 3 carries byte 0x20 | 3 = 23. Every other frame for that coach
        // counts as touching it.
        if (describe({f}) == QStringList{QStringLiteral("a @12 &12000 00 1A %1 00 00").arg(0x20 | coach, 0, 16)})
            ++sent[coach - 1];
        else
            ++touching[coach - 1];
    }
    QCOMPARE(sent, assigns);

    const QStringList worked{kWorkedCoach1, kWorkedCoach2, kWorkedCoach3};
    for (int i = 0; i < 3; ++i) {
        // The first configured coaches must hold the worked example. Each later one must have
        // received no frame besides assigns and must keep its memory byte for byte.
        if (i < configured) {
            const QMap<int, int> want = cvText(worked[i]);
            QCOMPARE(actualText(track.coachCvs(i), want), expectedText(want));
        } else {
            QCOMPARE(touching[i], 0);
            QCOMPARE(track.coachCvs(i), before[i]);
        }
    }
    // Fifteen progress events per coach that completed, as fifteenProgressEventsPerCoach shows.
    QCOMPARE(bench.recorder.count<DccMsgIdProgress>(), 15 * configured);
}

// From the rows: F1 to F8 fill the low byte's bits 0 to 7, F0 sets bits 0 and 1 of the high byte,
// F9 to F12 set high bits 2 to 5, and higher bits are ignored.
void TestFormationWrite::functionWord_data()
{
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");

    QTest::newRow("none") << 0u << 0x00 << 0x00;
    QTest::newRow("F0 twice in the high byte") << 0x1u << 0x00 << 0x03;
    QTest::newRow("F0 and F1") << 0x3u << 0x01 << 0x03;
    QTest::newRow("F1 to F8") << 0x1FEu << 0xFF << 0x00;
    QTest::newRow("F9 to F12") << 0x1E00u << 0x00 << 0x3C;
    // 0x1FFF sets the low byte to ff and the high byte to 03 | 3c = 3f.
    QTest::newRow("all of F0 to F12") << 0x1FFFu << 0xFF << 0x3F;
    QTest::newRow("bits above F12 unused") << 0xFFFFE000u << 0x00 << 0x00;
}

void TestFormationWrite::functionWord()
{
    QFETCH(quint32, mask);
    QFETCH(int, low);
    QFETCH(int, high);
    const auto word = DccTaskKyrConfigTrainFormation::functionWord(mask);
    QCOMPARE(int(word.low), low);
    QCOMPARE(int(word.high), high);
}

QTEST_GUILESS_MAIN(TestFormationWrite)
#include "tst_formationwrite.moc"
