/*
 * Drives TilvaronSimulator with host frames built by simtest and checks its answers and the
 * decoder memories it changes. Service-mode rows feed a run of frames, then compare the status of
 * the last 'a' reply and one locomotive CV. Coach rows send one acknowledged coach command to a
 * three-coach train and may check a memory byte or a consist ID. Two tests read a whole byte back
 * through bit-by-bit questions. The magnet tests check its position against elapsed time at
 * several paces, and that consist IDs are handed out as it passes each coach.
 */
#include "simtestutil.h"
#include "tilvaronsimulator.h"

#include <QTest>

using namespace tilvaronsim;
using namespace simtest;

using Frames = QList<QByteArray>;
using CvValues = QList<QPair<int, int>>; // CV number, value

namespace {

// Rows made only of these plain frames expect -1 from runFrames, so they bring no 'a' reply.
const QByteArray kIdle = plainFrame(hex("ff00"));
const QByteArray kReset = plainFrame(hex("0000"));

Frames times(const QByteArray &frame, int n) { return Frames(n, frame); }

// Status of the last 'a' reply of a run of frames, -1 when none came.
int runFrames(TilvaronSimulator &sim, const Frames &frames)
{
    // Later 'a' replies overwrite earlier ones, so only the last reply of the whole run counts.
    int status = -1;
    for (const QByteArray &f : frames) {
        const QList<Reply> replies = splitReplies(joined(sim.receive(f)));
        for (const Reply &r : replies) {
            if (r.tag == 'a')
                status = AckRecord::fromBytes(r.content).status;
        }
    }
    return status;
}

AckRecord ask(TilvaronSimulator &sim, const QByteArray &payload)
{
    // Uses ackFrame's default param and preamble; anything other than a single well-sized 'a'
    // reply yields a default AckRecord.
    return ackOf(sim.receive(ackFrame(payload)));
}

} // namespace

class TestDecoders : public QObject
{
    Q_OBJECT

private slots:
    void serviceMode_data();
    void serviceMode();
    void serviceModeReadAssemblesTheByte();
    void coachCommands_data();
    void coachCommands();
    void coachReadByBitQuestions_data();
    void coachReadByBitQuestions();
    void magnetDetectsCoachesOneAfterTheOther();
    void magnetPace_data();
    void magnetPace();
};

void TestDecoders::serviceMode_data()
{
    QTest::addColumn<CvValues>("setup");
    QTest::addColumn<Frames>("frames");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("cv");
    QTest::addColumn<int>("value");

    // Ten idles then five resets enter service mode; rows that leave part of this out show what
    // happens otherwise.
    const Frames enter = times(kIdle, 10) + times(kReset, 5);
    // 7C 00 05: 0111 11AA writes a byte, the CV is (AA << 8 | 00) + 1 = 1, and the value is 5.
    const QByteArray write5 = hex("7c0005");
    QTest::newRow("write byte: plain, then with detection")
        << CvValues{} << enter + Frames{plainFrame(write5), ackFrame(write5, 10000)} << 2 << 1 << 5;
    QTest::newRow("write byte CV301")
        << CvValues{} << enter + Frames{plainFrame(hex("7d2c05")), ackFrame(hex("7d2c05"), 10000)} << 2 << 301 << 5;
    QTest::newRow("one plain write does not act")
        << CvValues{} << enter + Frames{plainFrame(write5)} << -1 << 1 << 3;
    QTest::newRow("two plain writes act")
        << CvValues{} << enter + Frames{plainFrame(write5), plainFrame(write5)} << -1 << 1 << 5;
    QTest::newRow("no reset: operations packet to address 124")
        << CvValues{} << times(kIdle, 10) + Frames{plainFrame(write5), ackFrame(write5, 10000)} << 0 << 1 << 3;
    QTest::newRow("idle after reset leaves service mode")
        << CvValues{} << enter + Frames{kIdle, ackFrame(write5, 10000)} << 0 << 1 << 3;
    QTest::newRow("verify bit: CV29 bit 1 is 1")
        << CvValues{} << times(plainFrame(hex("0000"), 21), 5) + Frames{ackFrame(hex("781ce9"), 20000, 21)} << 2 << 29 << 6;
    QTest::newRow("verify bit: CV29 bit 5 is not 1")
        << CvValues{} << times(plainFrame(hex("0000"), 21), 5) + Frames{ackFrame(hex("781ced"), 20000, 21)} << 0 << 29 << 6;
    QTest::newRow("verify bit: CV29 bit 5 is 0")
        << CvValues{} << times(kReset, 5) + Frames{ackFrame(hex("781ce5"), 20000, 21)} << 2 << 29 << 6;
    QTest::newRow("verify bit: not 111KDBBB")
        << CvValues{} << times(kReset, 5) + Frames{ackFrame(hex("781c05"))} << 0 << 29 << 6;
    QTest::newRow("write bit 3 of CV1")
        << CvValues{} << times(kReset, 5) + Frames{ackFrame(hex("7800fb"))} << 2 << 1 << 11;
    QTest::newRow("verify byte equal")
        << CvValues{{29, 0x26}} << times(kReset, 5) + Frames{ackFrame(hex("741c26"))} << 2 << 29 << 0x26;
    QTest::newRow("verify byte different")
        << CvValues{} << times(kReset, 5) + Frames{ackFrame(hex("741c26"))} << 0 << 29 << 6;
    QTest::newRow("reserved instruction 0111 00VV")
        << CvValues{} << times(kReset, 5) + Frames{ackFrame(hex("700005"))} << 0 << 1 << 3;
    QTest::newRow("ack request, short address")
        << CvValues{} << times(kIdle, 10) + Frames{ackFrame(hex("030f"))} << 2 << 1 << 3;
    QTest::newRow("ack request, other address")
        << CvValues{} << Frames{ackFrame(hex("040f"))} << 0 << 1 << 3;
    QTest::newRow("ack request, long address 1000")
        << CvValues{{29, 0x26}, {17, 0xC3}, {18, 0xE8}} << Frames{ackFrame(hex("c3e80f"))} << 2 << 17 << 0xC3;
    QTest::newRow("long addressing ignores the short address")
        << CvValues{{29, 0x26}} << Frames{ackFrame(hex("030f"))} << 0 << 1 << 3;
    QTest::newRow("fallback probe at 252")
        << CvValues{} << Frames{ackFrame(hex("fc02000000"), 50000, 15)} << 2 << 1 << 3;
}

void TestDecoders::serviceMode()
{
    QFETCH(CvValues, setup);
    QFETCH(Frames, frames);
    QFETCH(int, status);
    QFETCH(int, cv);
    QFETCH(int, value);

    TilvaronSimulator sim(0);
    for (const auto &[number, v] : setup)
        sim.train().loco().setCv(number, quint8(v));
    QCOMPARE(runFrames(sim, frames), status);
    QCOMPARE(int(sim.train().loco().cv(cv)), value);
}

// The application reads a CV bit by bit: five resets, then "is bit n 1?" with detection; only
// status 2 counts. The byte read that way must be the byte stored.
void TestDecoders::serviceModeReadAssemblesTheByte()
{
    TilvaronSimulator sim(0);
    sim.train().loco().setCv(29, 0xA5);
    const QByteArray reset21 = plainFrame(hex("0000"), 21);
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        // 0x1C addresses CV29, and 0xE8 | bit fills 111KDBBB with K = 0 and D = 1.
        const QByteArray verifyOne = ackFrame(hex("781c") + QByteArray(1, char(0xE8 | bit)), 20000, 21);
        if (runFrames(sim, times(reset21, 5) + Frames{verifyOne}) == 2)
            value |= 1 << bit;
    }
    // 0xA5 = 1010 0101, so only bits 0, 2, 5 and 7 may be acknowledged.
    QCOMPARE(value, 0xA5);
}

void TestDecoders::coachCommands_data()
{
    // Train: three coaches with end marks 5, -7, 9; the first holds consist ID 1; the magnet is
    // over the second. The loco has short address 3 and the text ID "Loco".
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("data");
    QTest::addColumn<QString>("after");   // coach position: what to check, empty for nothing

    // The op's high bits pick the command and its low nibble the consist ID (0x22 assigns ID 2);
    // an assign answers with the coach's end mark as data.
    QTest::newRow("assign: the coach under the magnet takes the ID") << kyr(0x22, 0, 0) << 2 << -7 << "1 consist 2";
    // ID 1 is already held by coach 0, so that coach answers with end mark 5, and coach 1 under
    // the magnet stays without an ID.
    QTest::newRow("assign: the holder answers, wherever the magnet") << kyr(0x21, 0, 0) << 2 << 5 << "1 consist 0";
    QTest::newRow("probe: held") << kyr(0xA1, 0x2E, 0x07) << 2 << 5 << "";
    QTest::newRow("probe: not held") << kyr(0xA3, 0x2E, 0x07) << 0 << 0 << "";
    // In the verify arg, 0x08 is the bit value asked about, 0x40 selects the text ID and the low
    // three bits give the bit number; index 46 is CV47, and a yes from a coach comes back as
    // status 1.
    QTest::newRow("verify CV47 bit 0 is 1") << kyr(0xA1, 46, 0x08) << 1 << 0 << "";
    QTest::newRow("verify CV47 bit 0 is 0") << kyr(0xA1, 46, 0x00) << 0 << 0 << "";
    QTest::newRow("verify CV47 bit 5 is 0") << kyr(0xA1, 46, 0x05) << 1 << 0 << "";
    // 'C' is 0x43 = 0100 0011: bit 0 is 1 and bit 2 is 0.
    QTest::newRow("verify text bit 0 of 'C' is 1") << kyr(0xA1, 0, 0x48) << 1 << 0 << "";
    QTest::newRow("verify text bit 2 of 'C' is 1") << kyr(0xA1, 0, 0x4A) << 0 << 0 << "";
    QTest::newRow("verify text bit 2 of 'C' is 0") << kyr(0xA1, 0, 0x42) << 1 << 0 << "";
    // Index 64 lies past the coach's CV memory and index 12 past its text ID, so neither gets an
    // answer.
    QTest::newRow("verify beyond the CV memory") << kyr(0xA1, 64, 0x00) << 0 << 0 << "";
    QTest::newRow("verify beyond the text ID") << kyr(0xA1, 12, 0x40) << 0 << 0 << "";
    QTest::newRow("verify for an ID nobody holds") << kyr(0xA4, 46, 0x00) << 0 << 0 << "";
    // A coach write answers 1 and stores at the given index; CV49 is checked at memory index 48.
    QTest::newRow("write CV49") << kyr(0xC1, 48, 0x02) << 1 << 0 << "0 cv 48 2";
    QTest::newRow("write text byte 11") << kyr(0xE1, 11, 0x41) << 1 << 0 << "0 text 11 65";
    // No coach holds ID 5, so byte 48 of coach 0 stays 0.
    QTest::newRow("write for an ID nobody holds") << kyr(0xC5, 48, 0x02) << 0 << 0 << "0 cv 48 0";
    QTest::newRow("write beyond the CV memory") << kyr(0xC1, 200, 0x02) << 0 << 0 << "";
    // At the locomotive's address, an op carrying consist ID 1 gets no answer; the locomotive rows
    // below use ID 0 and answer 2.
    QTest::newRow("consist command at an address") << kyr(0xA1, 46, 0x08, hex("03")) << 0 << 0 << "";
    // 'L' is 0x4C = 0100 1100, so its bit 0 is 0.
    QTest::newRow("loco: text bit 0 of 'L' is 0") << kyr(0xA0, 0, 0x40, hex("03")) << 2 << 0 << "";
    QTest::newRow("loco: text bit 0 of 'L' is 1") << kyr(0xA0, 0, 0x48, hex("03")) << 0 << 0 << "";
    QTest::newRow("loco: write text byte") << kyr(0xE0, 0, 0x41, hex("03")) << 2 << 0 << "loco text 0 65";
    QTest::newRow("loco: write CV byte") << kyr(0xC0, 0, 0x07, hex("03")) << 2 << 0 << "loco cv 0 7";
    // Only short address 3 answers; address 4 does not.
    QTest::newRow("loco: other address") << kyr(0xA0, 0, 0x40, hex("04")) << 0 << 0 << "";
    QTest::newRow("unknown code 0x60") << kyr(0x61, 0, 0) << 0 << 0 << "";
}

void TestDecoders::coachCommands()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, status);
    QFETCH(int, data);
    QFETCH(QString, after);

    TilvaronSimulator sim(3);
    Train &train = sim.train();
    const qint16 marks[] = {5, -7, 9};
    for (int i = 0; i < 3; ++i)
        train.coach(i).setEndMark(marks[i]);
    train.coach(0).setConsistId(1);
    // Pace 0 keeps the magnet over coach 1 however long the commands take.
    train.magnet().setPace(std::chrono::milliseconds(0));
    train.magnet().moveTo(1, sim.now());

    const AckRecord answer = ask(sim, payload);
    QCOMPARE(int(answer.status), status);
    QCOMPARE(int(answer.data), data);

    const QStringList check = after.split(' ', Qt::SkipEmptyParts);
    if (check.isEmpty())
        return;
    // after reads "position kind index value", or "position consist id", where the position is a
    // coach number or "loco".
    const DecoderMemory &memory = check.at(0) == QLatin1String("loco") ? train.loco().memory()
                                                                       : train.coach(check.at(0).toInt()).memory();
    if (check.at(1) == QLatin1String("consist")) {
        QCOMPARE(train.coach(check.at(0).toInt()).consistId(), check.at(2).toInt());
        return;
    }
    const QByteArray &bytes = check.at(1) == QLatin1String("cv") ? memory.cv() : memory.textId();
    QCOMPARE(int(quint8(bytes.at(check.at(2).toInt()))), check.at(3).toInt());
}

void TestDecoders::coachReadByBitQuestions_data()
{
    QTest::addColumn<int>("memory");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");

    QTest::newRow("firmware version CV47, the probe's own question") << 0 << 46 << 0x11;
    QTest::newRow("CV memory 0xA5") << 0 << 20 << 0xA5;
    QTest::newRow("text ID byte 0xFF") << 1 << 3 << 0xFF;
    QTest::newRow("text ID byte 0x00") << 1 << 11 << 0x00;
}

// The application asks each bit both ways (is it 1, is it 0) and needs exactly one yes.
void TestDecoders::coachReadByBitQuestions()
{
    QFETCH(int, memory);
    QFETCH(int, index);
    QFETCH(int, value);

    TilvaronSimulator sim(2);
    CoachDecoder &coach = sim.train().coach(1);
    coach.setConsistId(2);
    // CV47 (index 46) keeps the coach's own 0x11, which is the value the row expects.
    if (memory == 0 && index != 46)
        coach.memory().setCv(index, quint8(value));
    if (memory == 1) {
        QByteArray text = coach.memory().textId();
        text[index] = char(value);
        coach.memory().setTextId(text);
    }
    const int memoryBit = memory ? 0x40 : 0;
    int read = 0;
    for (int bit = 0; bit < 8; ++bit) {
        // Each bit is asked once with 0x08 set (is it 1?) and once with it clear (is it 0?);
        // status 0 means no.
        const bool one = ask(sim, kyr(0xA2, index, bit | memoryBit | 0x08)).status != 0;
        const bool zero = ask(sim, kyr(0xA2, index, bit | memoryBit)).status != 0;
        QVERIFY2(one != zero, qPrintable(QStringLiteral("bit %1 answered %2/%3").arg(bit).arg(one).arg(zero)));
        if (one)
            read |= 1 << bit;
    }
    QCOMPARE(read, value);
}

// The window sends a reset, then every 200 ms an assign for the next free ID; with the magnet
// moving one coach a second, the coaches take IDs 1, 2, 3 from the locomotive on.
void TestDecoders::magnetDetectsCoachesOneAfterTheOther()
{
    TilvaronSimulator sim(3);
    sim.train().coach(2).setEndMark(-1);
    sim.train().coach(1).setConsistId(9); // left over from an earlier scan
    // Address 0, 0x1A, op 0 is the reset: it clears the leftover ID 9, and the detections below
    // start at coach 0 at time 0.
    sim.receive(plainFrame(hex("001a000000")));
    QCOMPARE(sim.train().coach(1).consistId(), 0);

    int next = 1;
    QList<qint64> detectedAt;
    QList<int> marks;
    // 20 ticks of 200 ms span 4 s, enough for the magnet to pass all three coaches at one coach a
    // second.
    for (int tick = 0; tick < 20; ++tick) {
        const AckRecord a = ask(sim, kyr(0x20 | next, 0, 0));
        if (a.status == 2) {
            detectedAt.append(sim.now());
            marks.append(a.data);
            ++next;
        }
        sim.advance(200);
    }
    QCOMPARE(next, 4);
    QCOMPARE(detectedAt, (QList<qint64>{0, 1000, 2000}));
    // Coaches 0 and 1 report 1 without being set; coach 2 reports the -1 set above.
    QCOMPARE(marks, (QList<int>{1, 1, -1}));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(sim.train().coach(i).consistId(), i + 1);
    QVERIFY(!sim.train().magnet().position(sim.now(), 3)); // past the last coach
}

void TestDecoders::magnetPace_data()
{
    QTest::addColumn<int>("paceMs");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<int>>("positions"); // -1: off the train

    // The position is elapsed time divided by pace while it stays below the coach count: 999 ms is
    // still 0, 2999 ms is 2, and 3000 ms gives 3, which is off a three-coach train.
    QTest::newRow("default pace") << 1000 << QList<qint64>{0, 999, 1000, 2999, 3000} << QList<int>{0, 0, 1, 2, -1};
    // At 250 ms, 749 / 250 = 2 and 750 / 250 = 3, which is off the train.
    QTest::newRow("fast") << 250 << QList<qint64>{0, 250, 500, 749, 750} << QList<int>{0, 1, 2, 2, -1};
    QTest::newRow("standing still") << 0 << QList<qint64>{0, 100000} << QList<int>{0, 0};
}

void TestDecoders::magnetPace()
{
    QFETCH(int, paceMs);
    QFETCH(QList<qint64>, times);
    QFETCH(QList<int>, positions);

    Magnet magnet;
    QVERIFY(!magnet.position(0, 3)); // parked until a reset
    magnet.setPace(std::chrono::milliseconds(paceMs));
    // restart(5000) takes 5000 ms as the start, so each sample adds the row's time to it.
    magnet.restart(5000);
    for (int i = 0; i < times.size(); ++i)
        QCOMPARE(magnet.position(5000 + times.at(i), 3).value_or(-1), positions.at(i));

    // By hand: one coach on from wherever it is now.
    magnet.setPace(std::chrono::milliseconds(0));
    magnet.moveTo(0, 0);
    // step moves one coach on: from 0 one step gives 1, and two more give 3, past the last of 3
    // coaches.
    magnet.step(0, 3);
    QCOMPARE(magnet.position(0, 3).value_or(-1), 1);
    magnet.step(0, 3);
    magnet.step(0, 3);
    QCOMPARE(magnet.position(0, 3).value_or(-1), -1);
}

QTEST_GUILESS_MAIN(TestDecoders)
#include "tst_decoders.moc"
