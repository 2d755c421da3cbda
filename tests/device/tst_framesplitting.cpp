#include "devicecomm.h"
#include "messagelog.h"
#include "ptypair.h"

#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

namespace {

// How long a test waits for what must come; only a failure waits this long.
constexpr int kWaitMs = 30000;

// A link that records every complete frame the splitter hands it.
class RecordingLink : public DeviceComm
{
public:
    RecordingLink() : DeviceComm(nullptr) {}

    QList<QByteArray> frames;
    QSerialPort *port() const { return serialPort; }
    int bufferedBytes() const { return int(rxBuffer.size()); }

    void onDfuProgress(const QString &, qulonglong, qulonglong) const override {}

protected:
    void onDataReceived(bool complete) override
    {
        if (!complete) {
            rxBuffer.clear();
            return;
        }
        const int length = quint8(rxBuffer[2]) | (quint8(rxBuffer[3]) << 8);
        frames.append(rxBuffer.left(length));
        rxBuffer.remove(0, length);
    }
    bool isOwnDevice(const QString &) override { return false; }
    void onConnected(bool, const QString &) override {}
    void onDisconnected() override {}
};

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

const QByteArray ackFrame = hex("61 00 10 00 3E 00 00 00 5E 01 9C 18 00 00 02 00");
const QByteArray buttonFrame = hex("62 00 08 00 01 02 03 04");
const QByteArray moduleFrame = hex("72 00 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C");
const QByteArray noise = hex("A5 5A 00");

// A version reply whose text makes it longer than one USB packet.
QByteArray versionFrame()
{
    const QByteArray text = "1a2b3c4 Tilvaron firmware with a description longer than one USB packet.";
    QByteArray frame = hex("76 00") + char(16 + text.size()) + '\0';
    frame += hex("00 01 02 00 00 00 00 68 00 00") + char(text.size()) + '\0';
    return frame + text;
}

// A frame of a known tag whose length is not its record's: the record, then zeros.
QByteArray withLength(const QByteArray &frame, int length)
{
    QByteArray f = frame.left(length).leftJustified(length, '\0');
    f[2] = char(length & 0xFF);
    f[3] = char(length >> 8);
    return f;
}

// In a row's reads: nothing arrives for longer than the gap after which a partial frame goes.
const QByteArray silence;
constexpr int kGapMs = int(DeviceComm::kPartialFrameGap.count());

} // namespace


// Received bytes are split into frames across receive notifications; what cannot begin a frame
// is skipped, and an incomplete frame is dropped only when no byte follows it for a while.
class TestFrameSplitting : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void writeWhileClosedIsDropped();
    void writeHappensOnlyInTheEventLoop();
    void destructionSwitchesDtrOffBeforeClosing();
};

void TestFrameSplitting::split_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");     // each arrives in a receive notification of its own
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QList<QByteArray>>("malformed"); // what each "Received malformed data" line drops

    using L = QList<QByteArray>;
    QTest::newRow("one frame") << L{ackFrame} << L{ackFrame} << L{};
    QTest::newRow("two frames in order") << L{ackFrame + buttonFrame} << L{ackFrame, buttonFrame} << L{};
    QTest::newRow("three frames across two reads")
        << L{ackFrame + buttonFrame.left(3), buttonFrame.mid(3) + moduleFrame} << L{ackFrame, buttonFrame, moduleFrame} << L{};
    QTest::newRow("a frame in three reads") << L{ackFrame.left(1), ackFrame.mid(1, 9), ackFrame.mid(10)} << L{ackFrame} << L{};
    QTest::newRow("header-only frame of an unknown tag") << L{hex("7A 00 04 00")} << L{hex("7A 00 04 00")} << L{};

    // What cannot begin a frame goes at once, and the next frame is found behind it.
    QTest::newRow("garbage, then a valid frame") << L{noise + ackFrame} << L{ackFrame} << L{noise};
    QTest::newRow("garbage, then a valid frame in the next read")
        << L{noise, ackFrame} << L{ackFrame} << L{noise.left(1), noise.mid(1)};
    QTest::newRow("garbage between two frames") << L{ackFrame + hex("FF 00 61") + ackFrame} << L{ackFrame, ackFrame}
                                                << L{hex("FF 00 61")};
    QTest::newRow("length 0") << L{hex("61 00 00 00 01 02")} << L{} << L{hex("61 00 00 00 01 02")};
    QTest::newRow("length 3") << L{hex("61 00 03 00")} << L{} << L{hex("61 00 03 00")};
    QTest::newRow("length that does not fit the tag, then a frame") << L{hex("61 00 08 00") + ackFrame} << L{ackFrame}
                                                                     << L{hex("61 00 08 00")};
    QTest::newRow("version frame whose text length disagrees") << L{versionFrame().replace(14, 1, "\x10")} << L{}
                                                              << L{versionFrame().replace(14, 1, "\x10")};

    // A known tag with a length from its record's up to the bound of unknown tags is a frame
    // (a firmware with a longer record); shorter or longer is noise.
    QTest::newRow("a frame of 17 bytes") << L{withLength(ackFrame, 17)} << L{withLength(ackFrame, 17)} << L{};
    QTest::newRow("a frame of 64 bytes, then a frame")
        << L{withLength(ackFrame, 64) + buttonFrame} << L{withLength(ackFrame, 64), buttonFrame} << L{};
    QTest::newRow("r frame of 40 bytes in two reads")
        << L{withLength(moduleFrame, 40).left(20), withLength(moduleFrame, 40).mid(20)} << L{withLength(moduleFrame, 40)}
        << L{};
    QTest::newRow("b frame of 9 bytes") << L{withLength(buttonFrame, 9)} << L{withLength(buttonFrame, 9)} << L{};
    QTest::newRow("b frame of 64 bytes") << L{withLength(buttonFrame, 64)} << L{withLength(buttonFrame, 64)} << L{};
    QTest::newRow("a frame of 65 bytes") << L{withLength(ackFrame.left(4), 65)} << L{} << L{withLength(ackFrame.left(4), 65)};
    QTest::newRow("r frame of 65 bytes") << L{withLength(moduleFrame, 65)} << L{} << L{withLength(moduleFrame, 65)};
    QTest::newRow("b frame of 65 bytes") << L{withLength(buttonFrame, 65)} << L{} << L{withLength(buttonFrame, 65)};
    QTest::newRow("a frame of 15 bytes, then a frame")
        << L{withLength(ackFrame, 15) + moduleFrame} << L{moduleFrame} << L{withLength(ackFrame, 15)};
    QTest::newRow("b frame of 7 bytes, then a frame")
        << L{withLength(buttonFrame, 7) + ackFrame} << L{ackFrame} << L{withLength(buttonFrame, 7)};

    // An incomplete frame waits for its rest; only silence drops it.
    QTest::newRow("frame and start of another, then silence") << L{ackFrame + ackFrame.left(5), silence} << L{ackFrame}
                                                              << L{ackFrame.left(5)};
    QTest::newRow("one byte alone") << L{hex("61"), silence} << L{} << L{hex("61")};
    QTest::newRow("three bytes alone") << L{hex("61 00 10"), silence} << L{} << L{hex("61 00 10")};
    QTest::newRow("length beyond the data") << L{ackFrame.left(12), silence} << L{} << L{ackFrame.left(12)};
    QTest::newRow("a partial frame, silence, then a valid frame")
        << L{ackFrame.left(6), silence, moduleFrame} << L{moduleFrame} << L{ackFrame.left(6)};
    // The dropped header hid a frame: it is found after the silence.
    QTest::newRow("a header that hides a frame, then silence")
        << L{hex("76 00 40 00 00") + buttonFrame, silence} << L{buttonFrame} << L{hex("76 00 40 00 00")};

    const QList<std::pair<const char *, QByteArray>> ofEachTag{
        {"a", ackFrame}, {"b", buttonFrame}, {"r", moduleFrame}, {"v", versionFrame()}};
    for (const auto &[tag, frame] : ofEachTag)
        for (qsizetype at = 1; at < frame.size(); ++at)
            QTest::addRow("%s frame split after byte %d", tag, int(at)) << L{frame.left(at), frame.mid(at)} << L{frame} << L{};
}

void TestFrameSplitting::split()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QList<QByteArray>, malformed);

    PtyPair pty;
    QVERIFY(pty.isValid());
    RecordingLink link;
    // The link's own gap: on a loaded machine it must not drop a frame whose rest is on its way.
    link.port()->setPortName(pty.slavePath());
    QVERIFY(link.port()->open(QIODevice::ReadWrite));

    MessageLog log;
    int notifications = 0;
    for (const QByteArray &read : reads) {
        if (read.isEmpty()) {
            // Silence: it ends when the incomplete frame has been dropped.
            QTRY_COMPARE_WITH_TIMEOUT(link.bufferedBytes(), 0, kGapMs + 30000);
            continue;
        }
        QVERIFY(pty.write(read));
        ++notifications;
        QTRY_COMPARE_WITH_TIMEOUT(log.lines().filter(QRegularExpression("^Received \\d+ bytes$")).size(), notifications, kWaitMs);
    }
    QCOMPARE(log.lines().first(), QString("Received %1 bytes").arg(reads.first().size()));
    QCOMPARE(link.frames, frames);
    QCOMPARE(link.bufferedBytes(), 0);

    QStringList dropped;
    for (const QString &line : log.lines())
        if (line.startsWith("Received malformed data"))
            dropped.append(line);
    QStringList expected;
    for (const QByteArray &bytes : malformed)
        expected.append("Received malformed data " + QDebug::toString(bytes));
    QCOMPARE(dropped, expected);
}

void TestFrameSplitting::writeWhileClosedIsDropped()
{
    RecordingLink link;
    MessageLog log;
    link.onWriteData(ackFrame);
    QVERIFY(log.lines().isEmpty());
}

void TestFrameSplitting::writeHappensOnlyInTheEventLoop()
{
    PtyPair pty;
    RecordingLink link;
    link.port()->setPortName(pty.slavePath());
    QVERIFY(link.port()->open(QIODevice::ReadWrite));

    emit link.writeDataRequest(hex("56 00 00 00"));
    // Not handed to the port from within the emit, so not even waiting in its buffer.
    QCOMPARE(link.port()->bytesToWrite(), 0);
    QVERIFY(pty.readAvailable().isEmpty());

    QByteArray seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen += pty.readAvailable()) == hex("56 00 00 00"), kWaitMs);
}

void TestFrameSplitting::destructionSwitchesDtrOffBeforeClosing()
{
    // On a pseudo-terminal switching DTR fails with UnsupportedOperationError: that failure
    // shows the attempt, and it must come before the close.
    PtyPair pty;
    QStringList order;
    {
        RecordingLink link;
        link.port()->setPortName(pty.slavePath());
        QVERIFY(link.port()->open(QIODevice::ReadWrite));
        QObject::connect(link.port(), &QSerialPort::errorOccurred, [&](QSerialPort::SerialPortError e) {
            if (e == QSerialPort::UnsupportedOperationError)
                order << "dtr";
        });
        QObject::connect(link.port(), &QSerialPort::aboutToClose, [&] { order << "close"; });
    }
    // aboutToClose opens QIODevice::close, so any failure before it is the DTR attempt.
    QVERIFY2(order.size() >= 2 && order.first() == "dtr" && order.last() == "close", qPrintable(order.join(',')));
    QCOMPARE(order.count("close"), 1);
}

QTEST_GUILESS_MAIN(TestFrameSplitting)
#include "tst_framesplitting.moc"
