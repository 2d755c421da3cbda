// Text IDs: by consist ID through the verified byte primitives, and by DCC address through the
// stepped tasks with their own answer rules.
#include "kyr/kyrtesthelpers.h"
#include "kyr/simtrack.h"

#include "eventrecorder.h"
#include "taskbench.h"
#include "tasks/kyr/dcctaskkyrreadtxtid.h"
#include "tasks/kyr/dcctaskkyrwritetxtid.h"
#include "tasks/kyr/dcctasknewkyrreadtxtid.h"
#include "tasks/kyr/dcctasknewkyrwritetxtid.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QtTest>

namespace {

// Upper bound in milliseconds for every wait in this file; the stepped reads send well over a
// hundred packets, so the limit is kept generous.
constexpr int kWaitMs = 60000;
// Address 0 with no address kind, passed together with a non-zero consist ID when a coach is to be
// picked by its consist ID.
const DccAddress broadcast{0, DccAddress::None};
const DccAddress loco3{3, DccAddress::PrimaryShort};

// Turns hex text into bytes so that a 12-byte text memory can be written as 24 hex digits.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Formats one byte as two upper-case hex digits, zero-padded as the packet descriptions show them;
// for example 10 gives "0A".
QString hexByte(int value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// Joins the text of each event as lower-case hex, with "none" for an event that carries no text,
// so a whole sequence of events compares as one string; for example "41 4142 none".
QString texts(const QList<QSharedPointer<DccTxtId>> &events)
{
    QStringList parts;
    for (const auto &e : events)
        parts.append(e->txtId ? QString::fromLatin1(e->txtId->toHex()) : QStringLiteral("none"));
    return parts.join(' ');
}

// Runs a queued task to its end and tells whether it failed.
bool runQueued(TilvaronComm &comm, EventRecorder &recorder, DccTask *task)
{
    // The dynamic type, not DccTask, is what the recorder uses to match this task's end and
    // failure.
    const std::type_index type(typeid(*task));
    comm.taskWorker.enqueue(task);
    // False when the end does not arrive within kWaitMs, and also when a failure was recorded for
    // that task type.
    return recorder.waitForTaskEnds(1, kWaitMs, type) && !recorder.failureOf(type);
}

} // namespace

class TestKyrTxtId : public QObject
{
    Q_OBJECT

private slots:
    void byConsistId_data();
    void byConsistId();
    void consistReadKeepsInnerNuls();
    void consistFailurePostsNoText_data();
    void consistFailurePostsNoText();
    void steppedRead_data();
    void steppedRead();
    void steppedReadCommandText();
    void byAddress_data();
    void byAddress();
};

void TestKyrTxtId::byConsistId_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("written"); // the 12 bytes the coach holds afterwards
    QTest::addColumn<QByteArray>("readBack");

    // Three bytes are padded with nine NULs to fill all 12 bytes of the coach's memory, and the
    // trailing NULs are dropped again on read-back.
    QTest::newRow("three bytes") << QByteArray("ABC") << hex("414243000000000000000000") << QByteArray("ABC");
    // Only the first 12 of the 15 bytes are written, and those 12 are what is read back.
    QTest::newRow("fifteen bytes are cut") << QByteArray("ABCDEFGHIJKLMNO") << QByteArray("ABCDEFGHIJKL")
                                           << QByteArray("ABCDEFGHIJKL");
    // An empty text still writes 12 NULs, and reading them back gives an empty text because every
    // byte is a trailing NUL.
    QTest::newRow("empty") << QByteArray() << QByteArray(12, '\0') << QByteArray();
    // Bytes above 0x7F, and control bytes such as 0x01, pass through unchanged in both directions.
    QTest::newRow("8-bit bytes") << hex("e1e9ff01") << hex("e1e9ff010000000000000000") << hex("e1e9ff01");
}

void TestKyrTxtId::byConsistId()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, readBack);

    SimBench bench(3);
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    SimTrack &track = bench.track;
    // Coach index 2 gets consist ID 3, so the tasks below, which are given consist 3, reach that
    // coach.
    track.with([](tilvaronsim::TilvaronSimulator &sim) { sim.train().coach(2).setConsistId(3); });

    QVERIFY(runQueued(comm, recorder, new DccTaskNewKyrWriteTxtId(3, broadcast, text)));
    QCOMPARE(track.with([](tilvaronsim::TilvaronSimulator &sim) { return sim.train().coach(2).memory().textId(); }),
             written);
    // Only the descriptions starting with 'c' are the byte writes; the other packets are left out
    // of the count.
    QStringList writes;
    for (const QString &p : describe(responder.packets()))
        if (p.startsWith('c'))
            writes.append(p);
    // All 12 positions are written even when the text is shorter, which is how the padding NULs
    // reach the coach.
    QCOMPARE(writes.size(), 12);
    for (int i = 0; i < 12; ++i)
        QCOMPARE(writes[i], QStringLiteral("c @12 00 1A E3 %1 %2").arg(hexByte(i), hexByte(quint8(written[i]))));
    // The write posts a single event holding all 12 written bytes, padding included; in the "ABC"
    // row that is "414243000000000000000000".
    QCOMPARE(texts(recorder.eventsOf<DccTxtId>()), QString::fromLatin1(written.toHex()));

    // Cleared so that only the read's events are counted below.
    recorder.clear();
    QVERIFY(runQueued(comm, recorder, new DccTaskNewKyrReadTxtId(3, broadcast)));
    const auto events = recorder.eventsOf<DccTxtId>();
    // Thirteen events: one after each of the 12 bytes with the prefix read so far, then the final
    // text.
    QCOMPARE(events.size(), 13);
    for (int i = 0; i < 12; ++i)
        QCOMPARE(*events[i]->txtId, written.left(i + 1));
    // Only the last event has its trailing NULs removed.
    QCOMPARE(*events.last()->txtId, readBack);
    QCOMPARE(events.last()->consistId, 3);
}

void TestKyrTxtId::consistReadKeepsInnerNuls()
{
    ScriptedDecoder coach; // outlives the worker, which calls its script
    TaskBench bench;
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    coach.consistId = 2;
    // The NUL at index 2 lies inside the text, so it is kept; only the NULs after "CD" are
    // trailing and removed.
    coach.text = hex("414200434400000000000000");
    // Every frame that asks for an acknowledgement is answered by the scripted coach from its
    // consist ID and text.
    responder.setAckScript([&](const SentFrame &f) { return coach.answer(f); });

    QVERIFY(runQueued(comm, recorder, new DccTaskNewKyrReadTxtId(2, broadcast)));
    QCOMPARE(*recorder.eventsOf<DccTxtId>().last()->txtId, hex("4142004344"));
}

void TestKyrTxtId::consistFailurePostsNoText_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("dropReplyToFrame");
    QTest::addColumn<int>("corruptWrites");
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("firstByteWrites");
    QTest::addColumn<QByteArray>("held"); // the coach's text memory afterwards

    // The first question about the sixth byte gets no reply frame.
    QTest::newRow("read, no reply") << false << 5 * 16 + 1 << 0 << "41 4142 414243 41424344 4142434445 none" << 0
                                    << QByteArray("ABCDEFGH").leftJustified(12, '\0');
    // The first byte is tried three times; nothing is undone.
    QTest::newRow("write, read-back differs") << true << 0 << -1 << "none" << 3
                                              << QByteArray("YBCDEFGH").leftJustified(12, '\0');
}

void TestKyrTxtId::consistFailurePostsNoText()
{
    QFETCH(bool, write);
    QFETCH(int, dropReplyToFrame);
    QFETCH(int, corruptWrites);
    QFETCH(QString, events);
    QFETCH(int, firstByteWrites);
    QFETCH(QByteArray, held);

    SimBench bench(1);
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    SimTrack &track = bench.track;
    // The consist ID, the starting text and the fault plan are all set before the task is queued,
    // so the fault applies to this task's own frames.
    track.with([&](tilvaronsim::TilvaronSimulator &sim) {
        sim.train().coach(0).setConsistId(1);
        sim.train().coach(0).memory().setTextId("ABCDEFGH");
        tilvaronsim::FaultPlan faults;
        faults.dropReplyToFrame = dropReplyToFrame;
        faults.corruptWrites = corruptWrites;
        sim.setFaults(faults);
    });

    // The cast gives both branches of the conditional the common type DccTask *.
    DccTask *task = write ? static_cast<DccTask *>(new DccTaskNewKyrWriteTxtId(1, broadcast, "XY"))
                          : new DccTaskNewKyrReadTxtId(1, broadcast);
    QVERIFY(runQueued(comm, recorder, task)); // ends normally
    // A failure shows up as a final event without text, not as a task failure. The read row still
    // posts the five prefixes it managed to read before that event.
    QCOMPARE(texts(recorder.eventsOf<DccTxtId>()), events);
    // Even the event that reports a failure carries the consist ID.
    QCOMPARE(recorder.eventsOf<DccTxtId>().last()->consistId, 1);
    // Counts the writes of value 0x58 ('X') to byte 0: three tries in the write row, none in the
    // read row.
    QCOMPARE(describe(responder.packets()).count("c @12 00 1A E1 00 58"), firstByteWrites);
    // All 12 bytes are compared; in the write row the corrupted first byte stays in memory while
    // the rest keep the old text.
    QCOMPARE(track.with([](tilvaronsim::TilvaronSimulator &sim) { return sim.train().coach(0).memory().textId(); }),
             held);
}

void TestKyrTxtId::steppedRead_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<int>>("deaf"); // byte index, unanswered bit-0 questions
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("packets");

    // A byte costs 8 packets, or 9 when bit 0 is 0 and is asked again the other way.
    QTest::newRow("read at once") << QByteArray("Loco") << QList<int>{} << "4c6f636f" << 9 + 8 + 8 + 8 + 8 * 9;
    // Worked count: 0x41 costs 8, the NUL at index 1 costs 9, 0x42 costs 9, the eight NULs at
    // indexes 3 to 10 cost 9 each, and 0xFF costs 8. Because the last byte is not NUL, the inner
    // NULs all stay.
    QTest::newRow("trailing NULs only are removed") << hex("4100420000000000000000ff") << QList<int>{}
        << "4100420000000000000000ff" << 8 + 9 + 9 + 9 * 8 + 8;
    // An unreadable byte costs the two questions about bit 0, then is read again.
    QTest::newRow("one byte read twice") << QByteArray("Loco") << QList<int>{2, 2} << "4c6f636f"
        << 9 + 8 + 2 + 8 + 8 + 8 * 9;
    // Bytes 0, 5 and 11 each fail once and add their two bit-0 questions, 3 × 2 packets over the
    // read.
    QTest::newRow("three repetitions are allowed over the whole read") << QByteArray("Loco")
        << QList<int>{0, 2, 5, 2, 11, 2} << "4c6f636f" << 9 + 8 + 8 + 8 + 8 * 9 + 3 * 2;
    // The fourth failing byte is index 11, the last one: its two bit-0 questions are sent, then
    // the read gives up without its regular 9 packets.
    QTest::newRow("a fourth unreadable byte fails") << QByteArray("Loco") << QList<int>{0, 2, 5, 2, 9, 2, 11, 2}
        << "none" << 9 + 8 + 8 + 8 + 8 * 9 + 4 * 2 - 9;
    // Byte 0 is read with 9 packets; byte 1 then fails four times at 2 packets each, and the read
    // stops there.
    QTest::newRow("one byte unreadable four times") << QByteArray("Loco") << QList<int>{1, 8} << "none" << 9 + 4 * 2;
}

void TestKyrTxtId::steppedRead()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<int>, deaf);
    QFETCH(QString, events);
    QFETCH(int, packets);

    ScriptedDecoder loco; // outlives the worker, which calls its script
    TaskBench bench;
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    loco.address = hex("03");
    loco.consistId = 0;
    loco.text = text.leftJustified(12, '\0');
    // The list is taken as (byte index, count) pairs; an odd last element is ignored.
    for (int i = 0; i + 1 < deaf.size(); i += 2)
        loco.deafBit0[deaf[i]] = deaf[i + 1];
    responder.setAckScript([&](const SentFrame &f) { return loco.answer(f); });

    // Runs the task directly on the worker thread and returns its outcome, instead of queueing it.
    const WorkerOutcome out = runOnWorker(comm, [](TaskWorker *w) {
        return DccTaskKyrReadTxtId(loco3).execute(w, false);
    }, kWaitMs);
    QCOMPARE(outcomeText(out), QStringLiteral("done")); // a failed read ends without an exception
    QCOMPARE(texts(recorder.eventsOf<DccTxtId>()), events);
    // The first event is checked, so the consist ID is also checked in the rows whose only event
    // is "none".
    QCOMPARE(recorder.eventsOf<DccTxtId>().first()->consistId, 0);
    // Must equal the per-byte packet sum worked out in the data row.
    QCOMPARE(responder.packets().size(), packets);
}

void TestKyrTxtId::steppedReadCommandText()
{
    ScriptedDecoder loco; // outlives the worker, which calls its script
    TaskBench bench;
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    // 1234 is 0x04D2; setting the top two bits for a long address gives the bytes C4 D2.
    loco.address = hex("c4d2");
    loco.consistId = 0;
    // Only the last byte is non-zero (bit 7 set), so nothing is trailing and all 12 bytes must
    // come back, leading NULs included.
    loco.text = hex("000000000000000000000080");
    responder.setAckScript([&](const SentFrame &f) { return loco.answer(f); });

    const WorkerOutcome out = runOnWorker(comm, [](TaskWorker *w) {
        return DccTaskKyrReadTxtId(DccAddress{1234, DccAddress::PrimaryLong}).execute(w, false);
    }, kWaitMs);
    QCOMPARE(outcomeText(out), QStringLiteral("done"));
    // Only the level-3 trace lines that report a sent command are kept.
    const QStringList sent = recorder.traces(3).filter(QStringLiteral("Posílám"));
    // Byte 0, bit 0: "is it 1?" then "is it 0?"; byte 11, bit 7 is the last question.
    QCOMPARE(sent.first(), QStringLiteral("Posílám c4 d2 1A A0 0 48"));
    QCOMPARE(sent.at(1), QStringLiteral("Posílám c4 d2 1A A0 0 40"));
    // In the trace the byte index is printed without leading zeros, so index 11 appears as "B".
    QCOMPARE(sent.last(), QStringLiteral("Posílám c4 d2 1A A0 B 4F"));
    // On the wire the same packet has a two-digit byte index, "00", unlike the trace.
    QCOMPARE(responder.packets().first().describe(), QStringLiteral("a @12 &10000 C4 D2 1A A0 00 48"));
    QCOMPARE(*recorder.eventsOf<DccTxtId>().last()->txtId, hex("000000000000000000000080"));
}

void TestKyrTxtId::byAddress_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<int>>("nacks"); // byte index, writes answered with status 0
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("writes");

    // A six-byte text still costs 12 writes, one for every position.
    QTest::newRow("written and read back") << QByteArray("Loco 1") << QList<int>{} << "4c6f636f2031" << 12;
    QTest::newRow("fifteen bytes are cut") << QByteArray("ABCDEFGHIJKLMNO") << QList<int>{}
                                           << "4142434445464748494a4b4c" << 12;
    // Byte 3 is answered with status 0 three times and acknowledged on the fourth try, giving 12 +
    // 3 writes.
    QTest::newRow("acknowledged at the fourth try") << QByteArray("ABCDEF") << QList<int>{3, 3} << "414243444546"
                                                    << 15;
    // Not acknowledged four times: the error text, then what the decoder holds now.
    QTest::newRow("fourth byte never acknowledged") << QByteArray("ABCDEF") << QList<int>{3, 4}
        << QString::fromLatin1(QStringLiteral(u"Chyba z\u00e1pisu!").toLatin1().toHex()) + " 414243" << 3 + 4;
}

void TestKyrTxtId::byAddress()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<int>, nacks);
    QFETCH(QString, events);
    QFETCH(int, writes);

    ScriptedDecoder loco; // outlives the worker, which calls its script
    TaskBench bench;
    TilvaronComm &comm = *bench.comm;
    ScriptedResponder &responder = bench.responder;
    EventRecorder &recorder = bench.recorder;
    loco.address = hex("03");
    loco.consistId = 0;
    // Read as (byte index, number of writes answered with status 0) pairs; an odd last element is
    // ignored.
    for (int i = 0; i + 1 < nacks.size(); i += 2)
        loco.nackTextWrites[nacks[i]] = nacks[i + 1];
    responder.setAckScript([&](const SentFrame &f) { return loco.answer(f); });

    // Consist ID 0 with a real address selects the decoder by its DCC address instead of by
    // consist.
    QVERIFY(runQueued(comm, recorder, new DccTaskNewKyrWriteTxtId(0, loco3, text)));
    QCOMPARE(texts(recorder.eventsOf<DccTxtId>()), events);
    QCOMPARE(recorder.eventsOf<DccTxtId>().last()->consistId, 0);
    // Counts the byte writes sent to address 03. In the failing row this is bytes 0 to 2 plus four
    // tries of byte 3, and nothing is written after them.
    QCOMPARE(describe(responder.packets()).filter(QRegularExpression("^a @12 &50000 03 1A E0 ")).size(), writes);
}

QTEST_GUILESS_MAIN(TestKyrTxtId)
#include "tst_kyrtxtid.moc"
