// The test helpers are trusted by every task test, so they get their own checks: the frame
// decoder against hand-made frames, the responder's answer order and its "no answer".
#include "directmodedecoder.h"
#include "scriptedresponder.h"
#include "sentframe.h"
#include "taskexceptions.h"
#include "tilvaroncomm.h"
#include "workerrun.h"

#include <QtTest>

// Checks the test helpers themselves. The decode rows compare decodeSentFrame(...).describe() with
// expected text, and the other slots drive ScriptedResponder and DirectModeDecoder directly.
class TestSupport : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void answersQueueFirstThenScript();
    void directModeDecoder();
};

void TestSupport::decode_data()
{
    // Each row pairs a raw frame with the describe() text it must give. Malformed rows expect the
    // raw hex in lower case with blanks, as toHex produces it.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("described");

    // Hand-encoded frames: idle packet FF 00 (12 preamble bits) and the 15-bit reset-request
    // packet FC 02 00 00 00 in acknowledgement-detection mode.
    QTest::newRow("plain idle") << QByteArray::fromHex("6300070028 00 FF F7 F8 01 FF") << "c @12 FF 00";
    QTest::newRow("ack detect") << QByteArray::fromHex("610011 00 A003 0000 50C3 4600 FFFEFC0100000007F4")
                                << "a @15 &50000 FC 02 00 00 00";
    // A bare four-byte header with length 0 is a simple command.
    QTest::newRow("simple track off") << QByteArray::fromHex("30000000") << "simple 0";
    // 0 preamble bits, empty payload: start bit, check byte 00, final bit.
    QTest::newRow("no preamble, empty") << QByteArray::fromHex("6300 0400 0A00 0040") << "c @0";
    QTest::newRow("wrong check byte") << QByteArray::fromHex("6300070028 00 FF F7 F8 01 FD") << "c @12 FF 00 !badcheck";
    QTest::newRow("missing final bit") << QByteArray::fromHex("6300070028 00 FF F7 F8 01 FE")
                                       << "c !bad 63 00 07 00 28 00 ff f7 f8 01 fe";
    // Only the length field differs from the plain idle row, so that mismatch alone makes the
    // frame bad.
    QTest::newRow("length field off") << QByteArray::fromHex("6300080028 00 FF F7 F8 01 FF")
                                      << "c !bad 63 00 08 00 28 00 ff f7 f8 01 ff";
    QTest::newRow("padding bit set") << QByteArray::fromHex("6300 0400 0A00 0041") << "c !bad 63 00 04 00 0a 00 00 41";
}

void TestSupport::decode()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, described);
    QCOMPARE(decodeSentFrame(raw).describe(), described);
}

void TestSupport::answersQueueFirstThenScript()
{
    TilvaronComm comm(nullptr);
    ScriptedResponder responder(comm);
    // Queued answers are used first and in order: status 2, then no answer. Only after that does
    // the script decide.
    responder.queueAcks({2});
    responder.queueNoAnswer();
    responder.setAckScript([](const SentFrame &f) -> std::optional<AckRecord> {
        if (f.payload == QByteArray::fromHex("0303"))
            return ScriptedResponder::ack(1);
        return std::nullopt;
    });

    QList<int> statuses;
    const WorkerOutcome out = runOnWorker(comm, [&](TaskWorker *w) -> TaskResult {
        // Each command is sent from the worker and its ack awaited; a NoResponseException is
        // recorded as -1.
        for (const char *cmd : {"!&100 01 01", "!&100 02 02", "!&100 03 03"}) {
            w->tilvaronComm->runTextCommand(QString::fromLatin1(cmd));
            try {
                statuses.append(w->waitForAck().status);
            } catch (const NoResponseException &) {
                statuses.append(-1);
            }
        }
        return {};
    }, 40000);
    QVERIFY(out.finished);
    QCOMPARE(statuses, (QList<int>{2, -1, 1}));
    // All three frames were ack-detect packets, but only two were answered: the queued one and the
    // scripted one.
    QCOMPARE(responder.ackDetectCount(), 3);
    QCOMPARE(responder.answeredCount(), 2);
    for (const SentFrame &f : responder.frames())
        QVERIFY(f.fromWorker);
}

void TestSupport::directModeDecoder()
{
    DirectModeDecoder decoder;
    // The decoder holds 0x20 in CV 28, so bit 5 is set. statusOf wraps a payload in a well-formed,
    // checked ack-detect frame and returns the script's status.
    decoder.setCv(28, 0x20);
    auto script = decoder.script();
    auto statusOf = [&](const char *hex) {
        SentFrame f;
        f.wellFormed = f.checkOk = f.isPacket = true;
        f.code = tilvaron::kCmdPacketAck;
        f.payload = QByteArray::fromHex(hex);
        return script(f)->status;
    };
    QCOMPARE(statusOf("781CED"), quint8(2)); // verify bit 5 is 1
    QCOMPARE(statusOf("781CE5"), quint8(0)); // verify bit 5 is 0
    QCOMPARE(statusOf("7D2C05"), quint8(2)); // write CV index 300
    // The write above changed what the decoder stores for CV 300.
    QCOMPARE(decoder.cv(300), quint8(5));
    QCOMPARE(statusOf("752C05"), quint8(2)); // verify byte
    QCOMPARE(statusOf("752C06"), quint8(0));
    // A payload of this shape also yields status 0.
    QCOMPARE(statusOf("030F"), quint8(0));
}

QTEST_GUILESS_MAIN(TestSupport)
#include "tst_testsupport.moc"
