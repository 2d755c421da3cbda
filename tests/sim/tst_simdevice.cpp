/*
 * Tests TilvaronSimulator as a device by feeding it frames built with the simtest helpers and
 * checking what comes back. Each test builds a fresh simulator, passes bytes to receive() and
 * joins the returned replies, which splitReplies cuts back into tagged replies so a test can check
 * which tags came and in what order. Besides replies, the tests read the simulator's counters
 * (framesReceived, packetsDelivered), its track state, its decoder and its frame log. Data-driven
 * cases pair a _data function that fills columns with a test that fetches them row by row.
 */
#include "simtestutil.h"
#include "tilvaronsimulator.h"

#include <QTest>

#include <algorithm>

using namespace tilvaronsim;
using namespace simtest;

class TestSimDevice : public QObject
{
    Q_OBJECT

private slots:
    void versionReply_data();
    void versionReply();
    void defaultVersionIsOlderThanTheImage();
    void repliesPerFrame_data();
    void repliesPerFrame();
    void malformedStreamIsNotDelivered_data();
    void malformedStreamIsNotDelivered();
    void ackRecordFields();
    void trackOffHidesPackets();
    void framesAcrossWrites();
    void noiseIsSkipped_data();
    void noiseIsSkipped();
    void staleFragmentIsDropped();
    void frameLogRecordsBothDirections();
};

void TestSimDevice::versionReply_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<quint32>("buildTime");
    QTest::addColumn<QByteArray>("text");

    // The explicit length of 34 keeps the trailing NUL, so the reply's text-length field and text
    // both include that byte.
    QTest::newRow("release") << 1 << 0 << 1766647678u << QByteArray("43e922c Release - Initial release\0", 34);
    QTest::newRow("minor 12") << 1 << 12 << 1610612736u << QByteArray("1a2b3c4 Beta");
    // Each numeric field holds the largest value its type allows, so a truncated or sign-extended
    // field shows up as a byte mismatch, and the empty text checks a zero text length with nothing
    // after it.
    QTest::newRow("empty text") << 255 << 65535 << 0xFFFFFFFFu << QByteArray();
}

void TestSimDevice::versionReply()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(quint32, buildTime);
    QFETCH(QByteArray, text);

    TilvaronSimulator sim;
    // major and minor are narrowed here to the block's field types, which is why the expected
    // bytes below cast them the same way.
    sim.firmwareVersion() = {quint8(major), quint16(minor), buildTime, text};
    const QByteArray reply = joined(sim.receive(simpleCommand('V')));

    QByteArray expected = header('v', 16 + int(text.size()));
    expected.append('\0');
    expected.append(char(major));
    appendLe16(expected, quint16(minor));
    appendLe32(expected, buildTime);
    appendLe16(expected, 0);
    appendLe16(expected, quint16(text.size()));
    expected.append(text);
    // Comparing hex strings with blanks makes a failure print the differing bytes readably instead
    // of raw binary.
    QCOMPARE(reply.toHex(' '), expected.toHex(' '));
}

void TestSimDevice::defaultVersionIsOlderThanTheImage()
{
    constexpr quint32 imageBuildTime = 1766647678; // 2025-12-25 07:27:58 UTC
    const FirmwareVersionBlock fw;
    QCOMPARE(fw.major, quint8(1));
    QCOMPARE(fw.minor, quint16(0));
    QVERIFY(fw.buildTime < imageBuildTime);
    // indexOf returning more than 0 requires a blank that is not the first character, so the text
    // needs a non-empty first word.
    QVERIFY(fw.text.indexOf(' ') > 0); // hash, blank, description
}

void TestSimDevice::repliesPerFrame_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("tags");

    // Only 'V', 'a' and 'm' frames get a reply; every 'a' frame gets exactly one 'a' reply,
    // whether the request is answered, unanswered, malformed or has no stream.
    QTest::newRow("V") << simpleCommand('V') << QByteArray("v");
    QTest::newRow("W") << simpleCommand('W') << QByteArray();
    QTest::newRow("track off") << simpleCommand('0') << QByteArray();
    QTest::newRow("track on") << simpleCommand('~') << QByteArray();
    QTest::newRow("c") << plainFrame(hex("ff00")) << QByteArray();
    QTest::newRow("f") << (header('f', 7) + packStream(hex("ff00"))) << QByteArray();
    QTest::newRow("a, answered") << ackFrame(hex("fc02000000"), 50000, 15) << QByteArray("a");
    QTest::newRow("a, unanswered") << ackFrame(hex("ff00")) << QByteArray("a");
    QTest::newRow("a, malformed stream") << ackFrame(hex("030f"), 12000, 0) << QByteArray("a");
    QTest::newRow("a, no stream at all") << ackFrameOfStream(QByteArray()) << QByteArray("a");
    QTest::newRow("m") << moduleFrame(hex("031a00"), 3) << QByteArray("r");
    // A 'c' header with a zero-length body still counts as one received frame and gets no reply.
    QTest::newRow("c with empty body") << header('c', 0) << QByteArray();
}

void TestSimDevice::repliesPerFrame()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, tags);

    TilvaronSimulator sim;
    const QList<Reply> replies = splitReplies(joined(sim.receive(frame)));
    QByteArray got;
    for (const Reply &r : replies) {
        got.append(r.tag);
        // 'r' replies are checked against AckRecord::kSize as well, so both record kinds must have
        // the same length.
        if (r.tag == 'a' || r.tag == 'r')
            QCOMPARE(r.content.size(), qsizetype(AckRecord::kSize));
    }
    QCOMPARE(got, tags);
    // Every row is a single frame, including the unanswered and empty ones, so the count must be
    // exactly 1.
    QCOMPARE(sim.framesReceived(), 1);
}

void TestSimDevice::malformedStreamIsNotDelivered_data()
{
    QTest::addColumn<QByteArray>("stream");

    // Dropping the last bit removes the end bit named by the row.
    QList<int> noEnd = packetBits(hex("030f"), 12);
    noEnd.removeLast();
    QList<int> badXor = packetBits(hex("030f"), 12);
    // Flipping the second-to-last bit changes the error byte, so the XOR check over the packet
    // must fail.
    badXor[badXor.size() - 2] ^= 1;
    // A preamble of 0 or 9 bits must be rejected even though the packet bits after it are intact.
    QTest::newRow("no preamble") << packStream(hex("030f"), 0);
    QTest::newRow("short preamble") << packStream(hex("030f"), 9);
    QTest::newRow("no end bit") << packBits(noEnd);
    QTest::newRow("wrong error byte") << packBits(badXor);
    // The stream's first two bytes are replaced by ff00, which the row name marks as a bit count
    // larger than the bits that follow.
    QTest::newRow("bit count too large") << (hex("ff00") + packStream(hex("030f")).mid(2));
}

// The acknowledgement request to the locomotive's address would be answered; broken, it must
// reach no decoder, be logged, and still get its one reply, with status 0.
void TestSimDevice::malformedStreamIsNotDelivered()
{
    QFETCH(QByteArray, stream);

    TilvaronSimulator sim;
    bool ok = false;
    const AckRecord record = ackOf(sim.receive(ackFrameOfStream(stream)), &ok);
    QVERIFY(ok);
    QCOMPARE(record.status, quint8(0));
    QCOMPARE(record.currentMa, quint16(0));
    QCOMPARE(sim.packetsDelivered(), 0);
    const bool logged = std::any_of(sim.frameLog().begin(), sim.frameLog().end(), [](const FrameLogEntry &e) {
        return e.text.contains(QLatin1String("malformed"));
    });
    QVERIFY(logged);

    // The same packet sent intact to the same simulator is answered with status 2, so the status 0
    // above comes from the broken stream alone.
    QCOMPARE(ackOf(sim.receive(ackFrame(hex("030f")))).status, quint8(2)); // intact, it is answered
}

void TestSimDevice::ackRecordFields()
{
    TilvaronSimulator sim;
    const AckRecord ack = ackOf(sim.receive(ackFrame(hex("030f"))));
    QCOMPARE(ack.status, quint8(2));
    QVERIFY(ack.currentMa >= 60);                 // a decoder's acknowledgement pulse
    QVERIFY(ack.ackStartUs > 0);
    QCOMPARE(ack.ackEndUs - ack.ackStartUs, 6000); // about 6 ms long

    // An unanswered request still gets a reply, carrying a record of twelve zero bytes.
    const AckRecord none = ackOf(sim.receive(ackFrame(hex("040f"))));
    QCOMPARE(none.toBytes(), QByteArray(12, '\0'));
}

void TestSimDevice::trackOffHidesPackets()
{
    TilvaronSimulator sim;
    // Track off must make acknowledgement requests unanswered and keep plain frames from reaching
    // the decoder.
    sim.receive(simpleCommand('0'));
    QVERIFY(!sim.trackOn());
    QCOMPARE(ackOf(sim.receive(ackFrame(hex("030f")))).status, quint8(0));
    // Not even service mode is entered: the reset packets never reach the decoder.
    sim.receive(plainFrame(hex("0000")));
    QVERIFY(!sim.train().loco().inServiceMode());
    sim.receive(simpleCommand('~'));
    // Still 0 after switching back on, so nothing sent while the track was off was kept and
    // delivered later.
    QCOMPARE(sim.packetsDelivered(), 0);
    QCOMPARE(ackOf(sim.receive(ackFrame(hex("030f")))).status, quint8(2));
}

void TestSimDevice::framesAcrossWrites()
{
    TilvaronSimulator sim;
    const QByteArray two = simpleCommand('V') + ackFrame(hex("030f"));
    QByteArray replies;
    // Feeding one byte per call makes the simulator hold each partial frame until its last byte
    // arrives, then answer it once.
    for (char byte : two)
        replies += joined(sim.receive(QByteArray(1, byte)));
    QCOMPARE(sim.framesReceived(), 2);
    const QList<Reply> split = splitReplies(replies);
    QCOMPARE(split.size(), 2);
    QCOMPARE(split.at(0).tag, 'v');
    QCOMPARE(split.at(1).tag, 'a');

    // Both in one write: both answered, in order.
    const QList<Reply> together = splitReplies(joined(sim.receive(two)));
    QCOMPARE(together.size(), 2);
    QCOMPARE(together.at(1).tag, 'a');
}

void TestSimDevice::noiseIsSkipped_data()
{
    QTest::addColumn<QByteArray>("noise");

    QTest::newRow("single byte") << hex("a5");
    QTest::newRow("unknown code") << hex("5a000300aabbcc");
    // A simple command must have an empty body, so 'V' with a length of 1 is treated as noise
    // rather than answered.
    QTest::newRow("simple command with a body") << hex("56000100");
    // A length of ffff must not make the parser wait for bytes that never come, since the 'V'
    // frame after it must still be answered.
    QTest::newRow("huge length") << hex("6300ffff");
    QTest::newRow("ack frame too short for its fields") << hex("61000200");
}

void TestSimDevice::noiseIsSkipped()
{
    QFETCH(QByteArray, noise);

    TilvaronSimulator sim;
    const QList<Reply> replies = splitReplies(joined(sim.receive(noise + simpleCommand('V'))));
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().tag, 'v');
    // Skipped noise is not counted as a received frame.
    QCOMPARE(sim.framesReceived(), 1);
    const bool logged = std::any_of(sim.frameLog().begin(), sim.frameLog().end(), [](const FrameLogEntry &e) {
        return e.text.startsWith(QLatin1String("skipped"));
    });
    QVERIFY(logged);
}

void TestSimDevice::staleFragmentIsDropped()
{
    TilvaronSimulator sim;
    const QByteArray frame = ackFrame(hex("030f"));
    sim.receive(frame.left(7));
    // One millisecond past the limit the 7-byte fragment is discarded, so the 'V' frame is parsed
    // from its own first byte and only 'v' comes back, with no 'a'.
    sim.advance(TilvaronSimulator::kPartialFrameTimeoutMs + 1);
    const QList<Reply> replies = splitReplies(joined(sim.receive(simpleCommand('V'))));
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().tag, 'v');

    // Within the time limit the fragment is completed instead.
    sim.receive(frame.left(7));
    // One millisecond short of the limit the fragment is kept, and the remaining bytes complete
    // the acknowledgement frame, which is answered.
    sim.advance(TilvaronSimulator::kPartialFrameTimeoutMs - 1);
    QCOMPARE(ackOf(sim.receive(frame.mid(7))).status, quint8(2));
}

void TestSimDevice::frameLogRecordsBothDirections()
{
    TilvaronSimulator sim;
    QStringList sunk;
    // The sink receives every log entry, Notes included, so its count must equal the whole frame
    // log.
    sim.setLogSink([&sunk](const FrameLogEntry &e) { sunk.append(e.toString()); });
    const QByteArray frame = ackFrame(hex("fc02000000"), 50000, 15);
    const QByteArray reply = joined(sim.receive(frame));

    QList<FrameLogEntry> frames;
    for (const FrameLogEntry &e : sim.frameLog()) {
        // Notes are filtered out, leaving exactly the received frame and the reply sent for it.
        if (e.kind != FrameLogEntry::Note)
            frames.append(e);
    }
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames.at(0).kind, FrameLogEntry::Received);
    QCOMPARE(frames.at(0).bytes, frame);
    QCOMPARE(frames.at(1).kind, FrameLogEntry::Sent);
    QCOMPARE(frames.at(1).bytes, reply);
    QCOMPARE(sunk.size(), sim.frameLog().size());
    // The decoded packet is described in a Note with the 15 preamble bits passed to ackFrame.
    QVERIFY(sunk.join('\n').contains(QLatin1String("packet fc 02 00 00 00 (15 preamble bits)")));
}

QTEST_GUILESS_MAIN(TestSimDevice)
#include "tst_simdevice.moc"
