/*
 * Checks the packet encoder and its helpers against hand-worked byte vectors. encodePacketFrame
 * packs a preamble of one bits, then each payload byte behind a 0 start bit, then a final 1 bit,
 * filling bytes most significant bit first. It wraps this bit stream in a header chosen by the
 * mode. sendPacket adds the XOR check byte itself and emits the frame through writeDataRequest.
 * Other rows cover typed hex text, address text and the checksum. The encoding functions are
 * static, so only the send tests need a comm object.
 */
#include "dccaddress.h"
#include "messagelog.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QSignalSpy>
#include <QTest>

// Packet framing, the hexadecimal packet text and address texts.
class TestPacketEncoding : public QObject
{
    Q_OBJECT

private slots:
    void frame_data();
    void frame();
    void frameLengthField_data();
    void frameLengthField();
    void sendPacketAppendsCheckByteAndTraces();
    void simpleCommand();
    void hexTextToBytes_data();
    void hexTextToBytes();
    void toHexText_data();
    void toHexText();
    void xorChecksum_data();
    void xorChecksum();
};

// Turns spaced hex text into bytes for the vectors by stripping the spaces before
// QByteArray::fromHex.
static QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

void TestPacketEncoding::frame_data()
{
    QTest::addColumn<int>("preamble");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("param");
    QTest::addColumn<QByteArray>("expected");

    // Traced: 12 ones, then 0 FF, 0 00, 0 FF (the check byte) and the end bit 1 give 40 bits,
    // shown as 28 00, packed as FF F7 F8 01 FF. The length field 07 counts the two bit-count bytes
    // plus the five packed bytes, not the four-byte header.
    QTest::newRow("idle packet, plain") << 12 << hex("FF 00") << int(PacketMode::Plain) << 0
                                        << hex("63 00 07 00 28 00 FF F7 F8 01 FF");
    // Ack detection puts six bytes before the bit count, ending with the parameter little-endian
    // (50000 = C350, sent as 50 C3). The bits 15 + 9*6 + 1 = 70 (46 00) take 9 bytes, so the
    // length is 6 + 2 + 9 = 17.
    QTest::newRow("reset with ack detection") << 15 << hex("FC 02 00 00 00") << int(PacketMode::AckDetect) << 50000
                                              << hex("61 00 11 00 A0 03 00 00 50 C3 46 00 FF FE FC 01 00 00 00 07 F4");
    // Empty payload: only the check byte 00; 12 + 10 = 22 bits.
    QTest::newRow("empty payload") << 12 << QByteArray() << int(PacketMode::Plain) << 0
                                   << hex("63 00 05 00 16 00 FF F0 04");
    // 5 + 9*3 + 1 = 33 bits -> 5 bytes; 14 + 9*3 + 1 = 42; 6 + 9*1 + 1 = 16 bits: exactly two bytes.
    QTest::newRow("bit count multiple of 8") << 6 << QByteArray() << int(PacketMode::Plain) << 0
                                             << hex("63 00 04 00 10 00 FC 01");
    // With no preamble the stream starts at the start bit: 0 FF 0 FF 1 is 19 bits (13 00), padded
    // with zero bits to 7F BF E0.
    QTest::newRow("no preamble") << 0 << hex("FF") << int(PacketMode::Plain) << 0
                                 << hex("63 00 05 00 13 00 7F BF E0");
    QTest::newRow("negative preamble counts as none") << -5 << hex("FF") << int(PacketMode::Plain) << 0
                                                      << hex("63 00 05 00 13 00 7F BF E0");
    // Star mode differs from plain only in the tag byte.
    QTest::newRow("star") << 12 << hex("FF 00") << int(PacketMode::Star) << 0
                          << hex("66 00 07 00 28 00 FF F7 F8 01 FF");
    // Module query puts the 16-bit parameter little-endian right after the header (255 as FF 00),
    // which adds 2 to the length.
    QTest::newRow("module query") << 12 << hex("FF 00") << int(PacketMode::ModuleQuery) << 255
                                  << hex("6D 00 09 00 FF 00 28 00 FF F7 F8 01 FF");
    // A mode value outside the enumeration yields only the bit count and the packed bits, with no
    // header and the parameter unused.
    QTest::newRow("unknown mode: bare stream") << 12 << hex("FF 00") << 3 << 7 << hex("28 00 FF F7 F8 01 FF");
}

void TestPacketEncoding::frame()
{
    QFETCH(int, preamble);
    QFETCH(QByteArray, payload);
    QFETCH(int, mode);
    QFETCH(int, param);
    QFETCH(QByteArray, expected);

    // encodePacketFrame packs the payload as given, so the check byte that the vectors include is
    // appended here first.
    payload.append(char(TilvaronComm::xorChecksum(payload)));
    const QByteArray frame = TilvaronComm::encodePacketFrame(preamble, payload, PacketMode(mode), quint16(param));
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TestPacketEncoding::frameLengthField_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("extra");
    QTest::newRow("plain") << int(PacketMode::Plain) << 0;
    QTest::newRow("star") << int(PacketMode::Star) << 0;
    QTest::newRow("ack detect") << int(PacketMode::AckDetect) << 6;
    QTest::newRow("module query") << int(PacketMode::ModuleQuery) << 2;
}

void TestPacketEncoding::frameLengthField()
{
    QFETCH(int, mode);
    QFETCH(int, extra);
    // n from 0 to 6 gives bit counts from 22 to 76, crossing several byte boundaries. With n = 0,
    // 22 bits pack into 3 bytes, so plain gives length 5 and size 9, while ack detect gives 11 and
    // 15.
    for (int n = 0; n <= 6; ++n) {
        const QByteArray bytes(n, char(0xA5));
        const QByteArray frame = TilvaronComm::encodePacketFrame(21, bytes, PacketMode(mode), 300);
        const int bits = 21 + 9 * n + 1;
        const int packed = 2 + (bits + 7) / 8;
        QCOMPARE(quint8(frame[2]) | (quint8(frame[3]) << 8), packed + extra);
        QCOMPARE(int(frame.size()), 4 + packed + extra);
    }
}

void TestPacketEncoding::sendPacketAppendsCheckByteAndTraces()
{
    TilvaronComm comm(nullptr);
    QList<QByteArray> frames;
    QStringList traces;
    // A direct connection records each frame inside the sendPacket call, so the test needs no
    // event loop.
    connect(&comm, &DeviceComm::writeDataRequest, &comm, [&](const QByteArray &f) { frames.append(f); },
            Qt::DirectConnection);
    connect(&comm, &DeviceComm::signalEvent, &comm, [&](QSharedPointer<TilvaronEvent> e) {
        if (auto *t = dynamic_cast<TilvaronTextMessage *>(e.data()))
            traces.append(t->text);
    });

    MessageLog log;
    // These are the payloads of the first two frame rows without their check bytes, so equal
    // frames show that sendPacket appends the XOR byte.
    comm.sendPacket(12, hex("FF 00"), PacketMode::Plain, 0);
    comm.sendPacket(15, hex("FC 02 00 00 00"), PacketMode::AckDetect, 50000);
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames[0], hex("63 00 07 00 28 00 FF F7 F8 01 FF"));
    QCOMPARE(frames[1], hex("61 00 11 00 A0 03 00 00 50 C3 46 00 FF FE FC 01 00 00 00 07 F4"));
    // The traces show the payload without its check byte, and only the ack-detect packet's trace
    // ends with an arrow.
    QCOMPARE(traces, QStringList({"\n{ff 00}", "\n{fc 02 00 00 00} -> "}));
    QCOMPARE(log.count("DCC payload ff 00"), 1);
    // Called here on the GUI thread, not the worker.
    QCOMPARE(log.count("Voláno ze špatného vlákna!"), 2);
}

void TestPacketEncoding::simpleCommand()
{
    TilvaronComm comm(nullptr);
    QSignalSpy spy(&comm, &DeviceComm::writeDataRequest);
    // A simple command is a bare four-byte header: the character as tag, a zero byte and a zero
    // length, so 'V' gives 56 00 00 00.
    comm.sendSimpleCommand('V');
    comm.sendSimpleCommand('~');
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy[0][0].toByteArray(), hex("56 00 00 00"));
    QCOMPARE(spy[1][0].toByteArray(), hex("7E 00 00 00"));
}

void TestPacketEncoding::hexTextToBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("warnings");

    const QStringList none;
    // Whitespace splits the text into groups, and each group is read as two-digit pairs. A lone
    // last digit becomes a byte of its own, so "3" gives 03 and "123" gives 12 03.
    QTest::newRow("pairs with blank") << "03 1A" << hex("03 1A") << none;
    QTest::newRow("pairs without blank") << "031A" << hex("03 1A") << none;
    QTest::newRow("single digit before blank") << "3 1A" << hex("03 1A") << none;
    QTest::newRow("odd length") << "123" << hex("12 03") << none;
    QTest::newRow("lower case") << "fc 02" << hex("FC 02") << none;
    QTest::newRow("empty") << "" << QByteArray() << none;
    QTest::newRow("blanks only") << "   " << QByteArray() << none;
    // Tab, no-break space, em space and newline all separate groups.
    QTest::newRow("tabs and no-break space") << "\tFF\u00A0\u2003 07\n" << hex("FF 07") << none;
    // An unreadable group is dropped whole, with a warning giving the index of its first character
    // in the text. For example, "FF G2 7" warns at 3 and keeps FF and 07.
    QTest::newRow("unreadable group") << "1G" << QByteArray() << QStringList{"W: Invalid BCD data at index: 0"};
    QTest::newRow("unreadable group in the middle") << "FF G2 7" << hex("FF 07")
                                                    << QStringList{"W: Invalid BCD data at index: 3"};
    QTest::newRow("token characters are not interpreted") << "@1 &" << QByteArray()
        << QStringList{"W: Invalid BCD data at index: 0", "W: Invalid BCD data at index: 3"};
    // Only ASCII hex digits count; other Unicode digits make the group unreadable.
    QTest::newRow("non-ASCII digit") << "\u0661\u0662" << QByteArray() << QStringList{"W: Invalid BCD data at index: 0"};
}

void TestPacketEncoding::hexTextToBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, warnings);

    MessageLog log;
    QCOMPARE(TilvaronComm::hexTextToBytes(text).toHex(' '), bytes.toHex(' '));
    QCOMPARE(log.lines(), warnings);
}

void TestPacketEncoding::toHexText_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    // Short addresses print in lower-case hex without a leading zero.
    QTest::newRow("short") << 3 << 1 << "3";
    // Long addresses are two bytes with C0 or'ed into the high one: 1234 = 04D2 gives c4 d2, and
    // 10239 = 27FF gives e7 ff.
    QTest::newRow("primary long") << 1234 << 2 << "c4 d2";
    // Short consist and kind 0 keep the low 7 bits: 200 & 7F = 48, and 0x85 & 7F = 5.
    QTest::newRow("consist short keeps 7 bits") << 200 << 3 << "48";
    QTest::newRow("consist long") << 10239 << 4 << "e7 ff";
    QTest::newRow("none like short") << 0x85 << 0 << "5";
    // Each byte prints without padding, so 256 = 0100 gives c1 and 0.
    QTest::newRow("long with low byte zero") << 256 << 2 << "c1 0";
}

void TestPacketEncoding::toHexText()
{
    QFETCH(int, address);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QCOMPARE((DccAddress{address, kind}.toHexText()), text);
}

void TestPacketEncoding::xorChecksum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("check");
    // The check byte is the XOR of all bytes, and 0 for none: FC ^ 02 = FE, and equal bytes
    // cancel.
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("idle") << hex("FF 00") << 0xFF;
    QTest::newRow("reset long") << hex("FC 02 00 00 00") << 0xFE;
    QTest::newRow("cancelling") << hex("5A 5A") << 0;
}

void TestPacketEncoding::xorChecksum()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, check);
    QCOMPARE(int(TilvaronComm::xorChecksum(bytes)), check);
}

QTEST_GUILESS_MAIN(TestPacketEncoding)
#include "tst_packetencoding.moc"
