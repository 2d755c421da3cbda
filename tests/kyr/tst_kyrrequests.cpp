// The requests TilvaronComm::readByte and TilvaronComm::writeTxtId: the tasks they queue carry
// the request's index, consist ID, address, preamble and text, as the packets on the link and
// the coach's memory show.
#include "kyr/kyrtesthelpers.h"
#include "kyr/simtrack.h"

#include "eventrecorder.h"
#include "taskbench.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QtTest>

// Allows DccAddress in the readByte table columns.
Q_DECLARE_METATYPE(DccAddress)

namespace {

// Limit for each wait on the recorder in this file.
constexpr int kWaitMs = 60000;

// Two uppercase hex digits, zero-padded, as SentFrame::describe shows bytes; 3 gives "03" and
// 0xA0|5 gives "A5".
QString hexByte(int value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

class TestKyrRequests : public QObject
{
    Q_OBJECT

private slots:
    void readByte_data();
    void readByte();
    void writeTxtId_data();
    void writeTxtId();
    void writeTxtIdOfTheLocomotive();
};

// The scripted decoder answers only frames whose payload starts with addressBytes, so a wrongly
// encoded address ends the read without replies.
void TestKyrRequests::readByte_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("consistId");
    QTest::addColumn<DccAddress>("address");
    QTest::addColumn<QByteArray>("addressBytes"); // as the packets must carry it
    QTest::addColumn<int>("preambleBits");

    QTest::newRow("as the window asks") << 0 << 1 << DccAddress{0, DccAddress::None} << QByteArray(1, '\0') << 12;
    QTest::newRow("last row, last consist ID") << 63 << 31 << DccAddress{0, DccAddress::None} << QByteArray(1, '\0')
                                               << 12;
    QTest::newRow("long address, longer preamble") << 37 << 5 << DccAddress{1234, DccAddress::PrimaryLong}
                                                   << QByteArray::fromHex("c4d2") << 15;
    QTest::newRow("short address") << 5 << 2 << DccAddress{3, DccAddress::PrimaryShort} << QByteArray(1, '\3') << 21;
}

void TestKyrRequests::readByte()
{
    QFETCH(int, index);
    QFETCH(int, consistId);
    QFETCH(DccAddress, address);
    QFETCH(QByteArray, addressBytes);
    QFETCH(int, preambleBits);

    ScriptedDecoder coach; // outlives the worker, which calls its script
    coach.address = addressBytes;
    coach.consistId = consistId;
    // XOR with the index gives each row its own value; index 37 (0x25) gives 0x80 and index 63
    // (0x3F) gives 0x9A.
    const quint8 value = quint8(0xA5 ^ index);
    coach.cv[index] = char(value);
    TaskBench bench;
    bench.responder.setAckScript([&](const SentFrame &f) { return coach.answer(f); });

    bench.comm->readByte(index, consistId, address, preambleBits);
    QVERIFY(bench.recorder.waitForTaskEnds(1, kWaitMs));

    const auto cvs = bench.recorder.eventsOf<TilvaronCv>();
    QCOMPARE(cvs.size(), 1);
    QCOMPARE(cvs[0]->cv, index);
    QCOMPARE(cvs[0]->value, int(value));
    QCOMPARE(cvs[0]->consistId, consistId);

    // Two questions per bit, from bit 0 upward, in the CV memory.
    const QString head = QStringLiteral("a @%1 &300 %2 1A %3 %4")
                             .arg(QString::number(preambleBits), QString::fromLatin1(addressBytes.toHex(' ').toUpper()),
                                  hexByte(0xA0 | consistId), hexByte(index));
    QStringList expected;
    for (int bit = 0; bit < 8; ++bit) {
        expected.append(head + ' ' + hexByte(0x08 | bit));
        expected.append(head + ' ' + hexByte(bit));
    }
    QCOMPARE(describe(bench.responder.packets()), expected);
}

// The written text is always 12 bytes: shorter text is padded with zero bytes, "Speisewagen WR"
// (14 bytes) is cut to its first 12, and bytes above 0x7F stay as given.
void TestKyrRequests::writeTxtId_data()
{
    QTest::addColumn<int>("consistId");
    QTest::addColumn<int>("coach"); // position of the coach holding the consist ID
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("coach 2") << 2 << 1 << QByteArray("Bistro") << QByteArray("Bistro\0\0\0\0\0\0", 12);
    QTest::newRow("coach 3, cut to twelve") << 3 << 2 << QByteArray("Speisewagen WR") << QByteArray("Speisewagen ");
    QTest::newRow("8-bit bytes") << 1 << 0 << QByteArray::fromHex("e1e9fa")
                                 << QByteArray::fromHex("e1e9fa000000000000000000");
}

void TestKyrRequests::writeTxtId()
{
    QFETCH(int, consistId);
    QFETCH(int, coach);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, written);

    // Coaches 0 to 2 hold consist IDs 1 to 3, so the table's coach column is the consist ID minus
    // one.
    SimBench bench(3);
    bench.track.with([](tilvaronsim::TilvaronSimulator &sim) {
        for (int i = 0; i < 3; ++i)
            sim.train().coach(i).setConsistId(i + 1);
    });
    const auto textIds = [&] {
        return bench.track.with([](tilvaronsim::TilvaronSimulator &sim) {
            QList<QByteArray> held;
            for (int i = 0; i < 3; ++i)
                held.append(sim.train().coach(i).memory().textId());
            return held;
        });
    };
    // The state before the request is taken as the expectation, with only the addressed coach
    // replaced. A write to another coach shows up as a mismatch.
    QList<QByteArray> expectedIds = textIds();
    expectedIds[coach] = written;
    QByteArray request = text;
    bench.comm->writeTxtId(consistId, request);
    request.fill('x'); // the task keeps its own copy
    QVERIFY(bench.recorder.waitForTaskEnds(1, kWaitMs));

    QCOMPARE(textIds(), expectedIds); // only the addressed coach changed
    const auto events = bench.recorder.eventsOf<DccTxtId>();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0]->consistId, consistId);
    QVERIFY(events[0]->txtId);
    QCOMPARE(*events[0]->txtId, written);

    // Broadcast address, the request's consist ID, 12 preamble bits, bytes 0 to 11 in order.
    QStringList writes;
    // Only the plain writes ("c") are kept; the read-back's questions ("a") are left out.
    for (const QString &p : describe(bench.responder.packets()))
        if (p.startsWith('c'))
            writes.append(p);
    QStringList expected;
    // For example, consist ID 2 and "Bistro" give "c @12 00 1A E2 00 42" for byte 0.
    for (int i = 0; i < 12; ++i)
        expected.append(QStringLiteral("c @12 00 1A %1 %2 %3").arg(hexByte(0xE0 | consistId), hexByte(i),
                                                                 hexByte(quint8(written[i]))));
    QCOMPARE(writes, expected);
}

// Consist ID 0 is the locomotive: the request leaves the address to be read in service mode, so
// the text lands in the decoder at whatever address it holds.
void TestKyrRequests::writeTxtIdOfTheLocomotive()
{
    SimBench bench(2);
    // The locomotive's CV1 is set to 7, so the text must go to address 07.
    bench.track.with([](tilvaronsim::TilvaronSimulator &sim) { sim.train().loco().setCv(1, 7); });
    bench.comm->writeTxtId(0, QByteArray("Taurus"));
    QVERIFY(bench.recorder.waitForTaskEnds(1, kWaitMs));
    // The write task itself must not have failed.
    QVERIFY(!bench.recorder.failureOf(bench.recorder.taskRecords().first().task));

    QCOMPARE(bench.track.with([](tilvaronsim::TilvaronSimulator &sim) { return sim.train().loco().memory().textId(); }),
             QByteArray("Taurus\0\0\0\0\0\0", 12));
    const auto events = bench.recorder.eventsOf<DccTxtId>();
    QCOMPARE(events.size(), 1); // the read-back
    QCOMPARE(events[0]->consistId, 0);
    QVERIFY(events[0]->txtId);
    QCOMPARE(*events[0]->txtId, QByteArray("Taurus"));
    // Twelve acknowledged text writes (op E0, consist ID 0) to address 07, one per byte.
    QCOMPARE(describe(bench.responder.packets()).filter(QRegularExpression("^a @12 &50000 07 1A E0 ")).size(), 12);
}

QTEST_GUILESS_MAIN(TestKyrRequests)
#include "tst_kyrrequests.moc"
