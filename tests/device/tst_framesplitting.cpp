#include "devicecomm.h"
#include "messagelog.h"
#include "ptypair.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

namespace {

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

} // namespace

// Received bytes are split into frames within one receive notification; the rest is dropped.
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
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QByteArray>("malformed");

    QTest::newRow("one frame") << ackFrame << QList<QByteArray>{ackFrame} << QByteArray();
    QTest::newRow("two frames in order") << ackFrame + hex("62 00 08 00 01 02 03 04")
                                         << QList<QByteArray>{ackFrame, hex("62 00 08 00 01 02 03 04")} << QByteArray();
    QTest::newRow("frame and start of another") << ackFrame + ackFrame.left(5) << QList<QByteArray>{ackFrame}
                                                << ackFrame.left(5);
    QTest::newRow("three bytes alone") << hex("61 00 10") << QList<QByteArray>{} << hex("61 00 10");
    QTest::newRow("one byte alone") << hex("61") << QList<QByteArray>{} << hex("61");
    QTest::newRow("length 0") << hex("61 00 00 00 01 02") << QList<QByteArray>{} << hex("61 00 00 00 01 02");
    QTest::newRow("length 3") << hex("61 00 03 00") << QList<QByteArray>{} << hex("61 00 03 00");
    QTest::newRow("header-only frame") << hex("7A 00 04 00") << QList<QByteArray>{hex("7A 00 04 00")} << QByteArray();
    QTest::newRow("length beyond the data") << ackFrame.left(12) << QList<QByteArray>{} << ackFrame.left(12);
}

void TestFrameSplitting::split()
{
    QFETCH(QByteArray, received);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QByteArray, malformed);

    PtyPair pty;
    QVERIFY(pty.isValid());
    RecordingLink link;
    link.port()->setPortName(pty.slavePath());
    QVERIFY(link.port()->open(QIODevice::ReadWrite));

    MessageLog log;
    QVERIFY(pty.write(received));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("Received"), 2000);
    QTest::qWait(20);

    QCOMPARE(link.frames, frames);
    QCOMPARE(link.bufferedBytes(), 0);
    QCOMPARE(log.lines().first(), QString("Received %1 bytes").arg(received.size()));
    const bool loggedMalformed = log.contains("Received malformed data");
    QCOMPARE(loggedMalformed, !malformed.isEmpty());
    if (loggedMalformed)
        QVERIFY(log.lines().last().contains(QDebug::toString(malformed)));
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
    QTest::qSleep(50);
    QVERIFY(pty.readAvailable().isEmpty()); // not written from within the emit

    QByteArray seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen += pty.readAvailable()) == hex("56 00 00 00"), 2000);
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
