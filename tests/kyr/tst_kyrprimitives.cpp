// The bit, byte and write primitives by which every coach access is made: the packets they send,
// how a bit is decided, and what refuses to start.
#include "kyr/kyrtesthelpers.h"
#include "kyr/simtrack.h"

#include "eventrecorder.h"
#include "taskbench.h"
#include "taskexceptions.h"
#include "tasks/kyr/dcctaskkyrassignids.h"
#include "tasks/kyr/dcctaskkyrcheckidpresence.h"
#include "tasks/kyr/dcctaskkyrconfigtrainformation.h"
#include "tasks/kyr/dcctaskkyrreadbit.h"
#include "tasks/kyr/dcctaskkyrreadbyte.h"
#include "tasks/kyr/dcctaskkyrreaddecoderinfo.h"
#include "tasks/kyr/dcctaskkyrwritebyte.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QtTest>

namespace {

// Limit for each worker run and each wait on the recorder in this file.
constexpr int kWaitMs = 40000;
// Address kind None with number 0; the packets below show it as the single address byte 00.
const DccAddress broadcast{0, DccAddress::None};

} // namespace

// Each test builds its own bench, so the responder's queue, its packet list and the recorder start
// empty in every row.
class TestKyrPrimitives : public QObject
{
    Q_OBJECT

private slots:
    void readBitDecision_data();
    void readBitDecision();
    void readBitPackets_data();
    void readBitPackets();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void readByteFromBitZeroUpward();
    void readBytePostsOnlyWhenQueued();
    void writeByteVerifiesByReadingBack_data();
    void writeByteVerifiesByReadingBack();
};

void TestKyrPrimitives::readBitDecision_data()
{
    // Statuses are given in the order the questions go out, and the questions come in pairs: "is
    // it 1?", then "is it 0?".
    QTest::addColumn<QList<int>>("answers"); // status per question, -1 no reply frame
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("packets");

    // A pair decides the bit when exactly one question is answered. In {1, 0} only "is it 1?" is
    // answered, so the bit is 1; {0, 1} makes it 0.
    QTest::newRow("is one") << QList<int>{1, 0} << "true" << 2;
    QTest::newRow("is zero") << QList<int>{0, 1} << "false" << 2;
    QTest::newRow("module data counts as an answer") << QList<int>{2, 0} << "true" << 2;
    // Both or neither answered leaves the bit undecided, so the pair is asked again. After three
    // undecided pairs (six packets) the read throws CvBitReadException.
    QTest::newRow("both answered three times") << QList<int>{1, 1, 1, 1, 1, 1} << "CvBitReadException" << 6;
    QTest::newRow("neither answered three times") << QList<int>{0, 0, 0, 0, 0, 0} << "CvBitReadException" << 6;
    // Pair one is answered twice and pair two not at all. Pair three answers only "is it 0?", so
    // the result is false after six packets.
    QTest::newRow("decided by the third pair") << QList<int>{1, 1, 0, 0, 0, 1} << "false" << 6;
    // A missing reply frame ends the read with NoResponseException at once, with no further pair,
    // so only two packets go out.
    QTest::newRow("no reply to the second question") << QList<int>{1, -1} << "NoResponseException" << 2;
}

// The answers are queued before the task starts, so each question takes the next one in order.
void TestKyrPrimitives::readBitDecision()
{
    QFETCH(QList<int>, answers);
    QFETCH(QString, outcome);
    QFETCH(int, packets);

    TaskBench bench;
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    for (int status : answers) {
        if (status < 0)
            responder.queueNoAnswer();
        else
            responder.queueAck(ScriptedResponder::ack(quint8(status)));
    }
    const WorkerOutcome out = runOnWorker(comm, [](TaskWorker *w) {
        // The arguments are memory 0, index 46, consist ID 1, address, bit 7 and 12 preamble bits,
        // in the column order of readBitPackets.
        return DccTaskKyrReadBit(0, 46, 1, broadcast, 7, 12).execute(w, false);
    }, kWaitMs);
    QCOMPARE(outcomeText(out), outcome);
    // The packet count shows that no question is asked after the bit is decided.
    QCOMPARE(responder.packets().size(), packets);
}

// Worked row: consist ID 2 gives op 0xA0|2 = A2, and index 46 gives 2E. Bit 7 with the "is it 1?"
// flag 0x08 gives 0F, and without the flag 07. Text memory adds 0x40, so bit 6 gives 4E and 46.
// Long address 1234 (0x4D2) is sent as C4 D2.
void TestKyrPrimitives::readBitPackets_data()
{
    QTest::addColumn<int>("memory");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("consistId");
    QTest::addColumn<DccAddress>("address");
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("preambleBits");
    QTest::addColumn<QStringList>("sent"); // "is it 1?", then "is it 0?"

    QTest::newRow("CV memory by consist ID") << 0 << 46 << 2 << broadcast << 7 << 12
        << QStringList{"a @12 &300 00 1A A2 2E 0F", "a @12 &300 00 1A A2 2E 07"};
    QTest::newRow("text memory by consist ID") << 1 << 5 << 3 << broadcast << 6 << 12
        << QStringList{"a @12 &300 00 1A A3 05 4E", "a @12 &300 00 1A A3 05 46"};
    QTest::newRow("consist ID 31") << 0 << 0 << 31 << broadcast << 0 << 12
        << QStringList{"a @12 &300 00 1A BF 00 08", "a @12 &300 00 1A BF 00 00"};
    QTest::newRow("long address, own preamble") << 1 << 11 << 0 << DccAddress{1234, DccAddress::PrimaryLong} << 0 << 15
        << QStringList{"a @15 &300 C4 D2 1A A0 0B 48", "a @15 &300 C4 D2 1A A0 0B 40"};
    QTest::newRow("short address") << 0 << 28 << 0 << DccAddress{3, DccAddress::PrimaryShort} << 5 << 12
        << QStringList{"a @12 &300 03 1A A0 1C 0D", "a @12 &300 03 1A A0 1C 05"};
    QTest::newRow("index and consist ID as their low 8 bits") << 0 << 0x140 << 0 << broadcast << 1 << 12
        << QStringList{"a @12 &300 00 1A A0 40 09", "a @12 &300 00 1A A0 40 01"};
}

void TestKyrPrimitives::readBitPackets()
{
    QFETCH(int, memory);
    QFETCH(int, index);
    QFETCH(int, consistId);
    QFETCH(DccAddress, address);
    QFETCH(int, bit);
    QFETCH(int, preambleBits);
    QFETCH(QStringList, sent);

    TaskBench bench;
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    responder.queueAcks({1, 0});
    // The answers {1, 0} decide every row as true after one pair, so exactly two packets are
    // compared.
    const WorkerOutcome out = runOnWorker(comm, [=](TaskWorker *w) {
        return DccTaskKyrReadBit(memory, index, consistId, address, bit, preambleBits).execute(w, false);
    }, kWaitMs);
    QCOMPARE(outcomeText(out), QStringLiteral("true"));
    QCOMPARE(describe(responder.packets()), sent);
}

// Each row puts one argument outside what the task accepts, and each must fail with
// WrongParameterException.
void TestKyrPrimitives::refusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<WorkerBody>("body");

    // The body is stored as a WorkerBody table cell, which the metatype declared with WorkerBody
    // makes possible.
    auto row = [](const char *name, WorkerBody body) { QTest::newRow(name) << body; };
    row("bit: memory 2", [](TaskWorker *w) { return DccTaskKyrReadBit(2, 0, 1, broadcast, 0, 12).execute(w, false); });
    row("bit: memory -1", [](TaskWorker *w) { return DccTaskKyrReadBit(-1, 0, 1, broadcast, 0, 12).execute(w, false); });
    row("bit: consist ID 32", [](TaskWorker *w) { return DccTaskKyrReadBit(0, 0, 32, broadcast, 0, 12).execute(w, false); });
    row("bit: consist ID -1", [](TaskWorker *w) { return DccTaskKyrReadBit(0, 0, -1, broadcast, 0, 12).execute(w, false); });
    row("byte: consist ID 32", [](TaskWorker *w) { return DccTaskKyrReadByte(0, 0, 32, broadcast, 12).execute(w, true); });
    row("write: memory 2", [](TaskWorker *w) { return DccTaskKyrWriteByte(2, 5, 0, 1, broadcast, 12).execute(w, false); });
    row("write: consist ID 32", [](TaskWorker *w) { return DccTaskKyrWriteByte(0, 5, 0, 32, broadcast, 12).execute(w, false); });
    row("write: value 256", [](TaskWorker *w) { return DccTaskKyrWriteByte(0, 256, 0, 1, broadcast, 12).execute(w, false); });
    row("write: value -1", [](TaskWorker *w) { return DccTaskKyrWriteByte(0, -1, 0, 1, broadcast, 12).execute(w, false); });
    row("assign: consist ID 32", [](TaskWorker *w) { return DccTaskKyrAssignIds(32).execute(w, false); });
    row("presence: up to 32", [](TaskWorker *w) { return DccTaskKyrCheckIdPresence(32).execute(w, false); });
    row("decoder info: consist ID 33", [](TaskWorker *w) { return DccTaskKyrReadDecoderInfo(33).execute(w, false); });
    row("configuration: 32 coaches", [](TaskWorker *w) {
        TrainFormationConfig config;
        config.addressKind = 3;
        config.address = 5;
        config.coachCount = 32;
        return DccTaskKyrConfigTrainFormation(config).execute(w, false);
    });
}

// Every frame would get status 1, so a failure here cannot come from a missing reply. Zero frames
// and no events of these four kinds show that the task was refused before it sent or reported
// anything.
void TestKyrPrimitives::refusedBeforeAnythingIsSent()
{
    QFETCH(WorkerBody, body);

    TaskBench bench;
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    responder.setAckScript([](const SentFrame &) { return ScriptedResponder::ack(1); });
    const WorkerOutcome out = runOnWorker(comm, body, kWaitMs);
    QCOMPARE(outcomeText(out), QStringLiteral("WrongParameterException"));
    QCOMPARE(responder.frameCount(), 0);
    QCOMPARE(recorder.count<TilvaronCv>() + recorder.count<KyrConsistIdPresent>()
                 + recorder.count<DccDecoderManufacturingInfo>() + recorder.count<DccMsgIdProgress>(),
             0);
}

void TestKyrPrimitives::readByteFromBitZeroUpward()
{
    ScriptedDecoder coach; // outlives the worker, which calls its script
    TaskBench bench;
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    coach.consistId = 2;
    coach.cv[17] = char(0xA5);
    responder.setAckScript([&](const SentFrame &f) { return coach.answer(f); });

    const WorkerOutcome out = runOnWorker(comm, [](TaskWorker *w) {
        return DccTaskKyrReadByte(0, 17, 2, broadcast, 12).execute(w, false);
    }, kWaitMs);
    QCOMPARE(outcomeText(out), QStringLiteral("165"));

    const QList<SentFrame> packets = responder.packets();
    QCOMPARE(packets.size(), 16);
    for (int i = 0; i < 16; ++i) {
        // With the one-byte broadcast address, the payload is address, 1A, op, index and argument,
        // so the argument is at offset 4. For example, packet 5 asks "is it 0?" about bit 2.
        const quint8 arg = quint8(packets[i].payload.at(4));
        QCOMPARE(arg & 0x07, i / 2);                       // bit 0 first
        QCOMPARE(bool(arg & 0x08), i % 2 == 0);            // "is it 1?" before "is it 0?"
    }
}

// The same read is run twice: first nested on the worker, where it returns the value but must post
// nothing, then queued, where it posts one TilvaronCv.
void TestKyrPrimitives::readBytePostsOnlyWhenQueued()
{
    ScriptedDecoder coach; // outlives the worker, which calls its script
    TaskBench bench;
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    coach.consistId = 4;
    coach.cv[63] = char(0x3C);
    responder.setAckScript([&](const SentFrame &f) { return coach.answer(f); });

    const WorkerOutcome nested = runOnWorker(comm, [](TaskWorker *w) {
        return DccTaskKyrReadByte(0, 63, 4, broadcast, 12).execute(w, false);
    }, kWaitMs);
    // 0x3C is 60.
    QCOMPARE(outcomeText(nested), QStringLiteral("60"));
    QCOMPARE(recorder.count<TilvaronCv>(), 0);

    comm.taskWorker.enqueue(new DccTaskKyrReadByte(0, 63, 4, broadcast, 12));
    QVERIFY(recorder.waitFor<TilvaronCv>(1, kWaitMs));
    // The task ends are awaited as well as the event, so the size check below sees every event
    // that both runs could post.
    QVERIFY(recorder.waitForTaskEnds(2, kWaitMs));
    const auto cvs = recorder.eventsOf<TilvaronCv>();
    QCOMPARE(cvs.size(), 1);
    QCOMPARE(cvs[0]->cv, 63);
    QCOMPARE(cvs[0]->value, 0x3C);
    QCOMPARE(cvs[0]->consistId, 4);
}

void TestKyrPrimitives::writeByteVerifiesByReadingBack_data()
{
    QTest::addColumn<int>("memory");
    // Column order: memory, read-backs that differ (−1 in a row named "never"), result, plain
    // writes sent, and value held at the end.
    QTest::addColumn<int>("corruptWrites"); // read-backs that differ, from the first write on
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("plainWrites");
    QTest::addColumn<int>("stored");        // what the coach holds afterwards

    QTest::newRow("CV at once") << 0 << 0 << "byte 6" << 1 << 6;
    QTest::newRow("text byte at once") << 1 << 0 << "byte 6" << 1 << 6;
    // One corrupted read-back makes the task write again. The second write verifies, so two writes
    // go out.
    QTest::newRow("CV at the second write") << 0 << 1 << "byte 6" << 2 << 6;
    QTest::newRow("CV at the third write") << 0 << 2 << "byte 6" << 3 << 6;
    // Three writes that read back wrong; the last wrong value stays, nothing is undone.
    QTest::newRow("CV never") << 0 << 3 << "DataWriteException" << 3 << 7;
    QTest::newRow("text byte never") << 1 << -1 << "DataWriteException" << 3 << 7;
}

// The coach at position 1 gets consist ID 2, the one the task addresses.
void TestKyrPrimitives::writeByteVerifiesByReadingBack()
{
    QFETCH(int, memory);
    QFETCH(int, corruptWrites);
    QFETCH(QString, outcome);
    QFETCH(int, plainWrites);
    QFETCH(int, stored);

    SimBench bench(3);
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    SimTrack &track = bench.track;
    track.with([&](tilvaronsim::TilvaronSimulator &sim) {
        sim.train().coach(1).setConsistId(2);
        tilvaronsim::FaultPlan faults;
        faults.corruptWrites = corruptWrites;
        sim.setFaults(faults);
    });

    const WorkerOutcome out = runOnWorker(comm, [=](TaskWorker *w) {
        // Arguments: memory, value 6, index 10, consist ID 2, address, preamble. This matches the
        // order of the refused write rows.
        return DccTaskKyrWriteByte(memory, 6, 10, 2, broadcast, 12).execute(w, false);
    }, kWaitMs);
    QCOMPARE(outcomeText(out), outcome);

    const QList<SentFrame> packets = responder.packets();
    // A plain write uses op C0|consist ID for CVs and E0|consist ID for text, so consist ID 2
    // gives C2 or E2. The packet carries index 0A and value 06.
    const QString write = memory == 0 ? "c @12 00 1A C2 0A 06" : "c @12 00 1A E2 0A 06";
    QCOMPARE(describe(packets).count(write), plainWrites);
    // Each write is followed by a whole byte read of 16 questions.
    QCOMPARE(packets.size(), plainWrites * 17);
    for (int i = 0; i < packets.size(); i += 17) {
        QCOMPARE(packets[i].describe(), write);
        // The first question after each write must read back index 10 (offset 3). Its argument's
        // 0x40 flag must match the memory that was written.
        QCOMPARE(quint8(packets[i + 1].payload.at(3)), quint8(10));
        QCOMPARE(bool(packets[i + 1].payload.at(4) & 0x40), memory == 1);
    }
    // The value is read under the track's lock, so it cannot interleave with the worker.
    const int held = track.with([&](tilvaronsim::TilvaronSimulator &sim) {
        const auto &mem = sim.train().coach(1).memory();
        return int(quint8((memory == 0 ? mem.cv() : mem.textId()).at(10)));
    });
    QCOMPARE(held, stored);
}

QTEST_GUILESS_MAIN(TestKyrPrimitives)
#include "tst_kyrprimitives.moc"
