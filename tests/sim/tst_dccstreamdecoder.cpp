/*
 * Checks DccStreamDecoder::decode against bit streams packed by the simtest helpers. Each stream
 * is a little-endian bit count followed by the bits, most significant bit first, with zero fill at
 * the end. Valid rows compare the returned bytes (without the error byte), the preamble length and
 * the total bit count. Malformed rows require that no packet comes back and that the error text
 * contains a given phrase. The first test pins the helpers to fixed example frames before the
 * other tests rely on them, and the last test checks the track time derived from the bit lengths.
 */
#include "dccstreamdecoder.h"
#include "simtestutil.h"

#include <QTest>

#include <vector>

using namespace tilvaronsim;
using namespace simtest;

class TestDccStreamDecoder : public QObject
{
    Q_OBJECT

private slots:
    void packingMatchesWorkedExamples();
    void decodesValidStreams_data();
    void decodesValidStreams();
    void rejectsMalformedStreams_data();
    void rejectsMalformedStreams();
    void rejectsEveryTruncation();
    void trackTimeCountsBitLengths();
};

// The test helpers' packing must agree with the application's worked examples, or every other
// test would check the simulator against a wrong host.
void TestDccStreamDecoder::packingMatchesWorkedExamples()
{
    // 12 preamble bits + 3 bytes × 9 (FF, 00, error byte FF) + 1 end bit = 40 = 0x0028, stored as
    // 28 00 and packed into 5 bytes; the 'c' header's length 7 counts only the stream.
    QCOMPARE(plainFrame(hex("ff00"), 12), hex("63000700" "2800fff7f801ff"));
    // 15 + 6 × 9 + 1 = 70 bits (0x0046) fill 9 bytes; the 'a' length 0x11 = 17 is the 11-byte
    // stream plus the three 16-bit fields 928, 0 and 50000 (0xC350, stored 50 c3).
    QCOMPARE(ackFrame(hex("fc02000000"), 50000, 15), hex("61001100" "a0030000" "50c3" "4600fffefc0100000007f4"));
}

void TestDccStreamDecoder::decodesValidStreams_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("preamble");

    QTest::newRow("idle, worked example") << hex("2800fff7f801ff") << hex("ff00") << 12;
    QTest::newRow("ack reset, worked example") << hex("4600fffefc0100000007f4") << hex("fc02000000") << 15;
    QTest::newRow("reset, long preamble") << packStream(hex("0000"), 21) << hex("0000") << 21;
    // A preamble of 10 is accepted while 9 is rejected below, so 10 is the lower bound.
    QTest::newRow("shortest preamble") << packStream(hex("ff00"), 10) << hex("ff00") << 10;
    QTest::newRow("ends on a byte boundary") << packStream(hex("ff00"), 11) << hex("ff00") << 11;
    QTest::newRow("write byte CV301") << packStream(hex("7d2c05"), 12) << hex("7d2c05") << 12;
    QTest::newRow("coach command, long address") << packStream(hex("c4d21aa0054b"), 12) << hex("c4d21aa0054b") << 12;
    // 03 XOR 03 gives an error byte of 00, which must still decode.
    QTest::newRow("error byte 00") << packStream(hex("0303"), 12) << hex("0303") << 12;
}

void TestDccStreamDecoder::decodesValidStreams()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, bytes);
    QFETCH(int, preamble);

    const DccDecodeResult r = DccStreamDecoder::decode(stream);
    QVERIFY2(r.packet.has_value(), qPrintable(r.error));
    QCOMPARE(r.packet->bytes.toHex(' '), bytes.toHex(' '));
    QCOMPARE(r.packet->preambleBits, preamble);
    // Every byte, including the error byte that packet->bytes leaves out, costs a start bit and 8
    // data bits, and one end bit closes the packet; for FF 00 at 12 bits: 12 + 27 + 1 = 40.
    QCOMPARE(r.packet->bitCount, preamble + 9 * (int(bytes.size()) + 1) + 1);
}

void TestDccStreamDecoder::rejectsMalformedStreams_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("error");

    const QList<int> idle = packetBits(hex("ff00"), 12);
    auto changed = [&idle](int index, int value) {
        QList<int> b = idle;
        b[index] = value;
        return packBits(b);
    };
    QList<int> missingEnd = idle;
    missingEnd.removeLast();
    QList<int> trailing = idle;
    trailing << 1 << 1;
    QList<int> wrongXor = idle;
    // Idle's error byte is FF; clearing its last bit, the one just before the end bit, makes it
    // FE.
    wrongXor[int(wrongXor.size()) - 2] = 0; // last bit of the error byte
    // 70 bits leave 2 fill bits in the last byte; F4 becoming F5 sets the lowest of them.
    QByteArray dirtyFill = hex("4600fffefc0100000007f5");

    QTest::newRow("empty") << QByteArray() << "no bit count";
    QTest::newRow("half a bit count") << hex("28") << "no bit count";
    // A count of 40 bits needs exactly 5 bytes; one byte fewer or one more is an error either way.
    QTest::newRow("byte missing") << hex("2800fff7f801") << "needs 5 bytes, 4 present";
    QTest::newRow("byte too many") << hex("2800fff7f801ff00") << "needs 5 bytes, 6 present";
    QTest::newRow("fill bits set") << dirtyFill << "fill bits";
    QTest::newRow("zero bit count") << hex("0000") << "no packet start bit";
    // 24 ones with no 0 never reach a start bit.
    QTest::newRow("only ones") << packBits(QList<int>(24, 1)) << "no packet start bit";
    QTest::newRow("preamble of 9") << packStream(hex("ff00"), 9) << "preamble of 9 bits";
    QTest::newRow("no preamble (@ 12 FF 00)") << packStream(hex("12ff00"), 0) << "preamble of 0 bits";
    QTest::newRow("wrong error byte") << packBits(wrongXor) << "error byte fe";
    QTest::newRow("end bit missing") << packBits(missingEnd) << "no end bit after byte 3";
    // With the final 1 turned to 0, the decoder takes it as the start bit of a fourth byte and
    // runs out of bits inside it.
    QTest::newRow("end bit is 0") << changed(int(idle.size()) - 1, 0) << "stream ends inside data byte 4";
    QTest::newRow("bits after end bit") << packBits(trailing) << "2 bits after the packet end bit";
    // Index 21 is the start bit of the second byte (start bit at 12, FF at 13 to 20); a 1 there
    // reads as an end bit after one byte, leaving the rest as trailing bits.
    QTest::newRow("start bit is 1") << changed(12 + 9, 1) << "bits after the packet end bit";
    // FF plus its error byte FF is a packet of only 2 bytes, which is rejected.
    QTest::newRow("one byte and error byte") << packStream(hex("ff"), 12) << "packet of 2 bytes";
}

void TestDccStreamDecoder::rejectsMalformedStreams()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, error);

    const DccDecodeResult r = DccStreamDecoder::decode(stream);
    QVERIFY2(!r.packet.has_value(), qPrintable(r.packet ? r.packet->bytes.toHex(' ') : QByteArray()));
    QVERIFY2(r.error.contains(error), qPrintable(r.error));
}

// Every prefix of a valid stream is a stream its bit count does not fit; the decoder must say
// so without reading past the bytes it was given (ASan watches the exact-size copies).
void TestDccStreamDecoder::rejectsEveryTruncation()
{
    const QByteArray full = hex("4600fffefc0100000007f4");
    for (int n = 0; n < full.size(); ++n) {
        // n runs from 0 up to one byte short of the full 11-byte stream.
        const std::vector<char> exact(full.begin(), full.begin() + n);
        const DccDecodeResult r = DccStreamDecoder::decode(QByteArrayView(exact.data(), qsizetype(exact.size())));
        QVERIFY2(!r.packet.has_value(), qPrintable(QString::number(n)));
    }
}

void TestDccStreamDecoder::trackTimeCountsBitLengths()
{
    // FF 00 FF @12: ones = 12 + 8 + 8 + 1 = 29, zeros = 3 start bits + 8 = 11.
    const DccDecodeResult r = DccStreamDecoder::decode(hex("2800fff7f801ff"));
    QVERIFY(r.packet);
    // The expected time uses 116 µs per one bit and 200 µs per zero bit: 29 × 116 + 11 × 200 =
    // 5564 µs.
    QCOMPARE(r.packet->trackTimeUs, 29 * 116 + 11 * 200);
}

QTEST_GUILESS_MAIN(TestDccStreamDecoder)
#include "tst_dccstreamdecoder.moc"
