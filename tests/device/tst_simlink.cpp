#include "fakeplatformbackend.h"
#include "ptyserver.h"
#include "tasks/nmra/dcctasktextcommand.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

namespace {

// How long a test waits for what must come; only a failure waits this long.
constexpr int kWaitMs = 30000;

// The device link opened on a simulated device's pseudo-terminal.
class SimLinkComm : public TilvaronComm
{
public:
    SimLinkComm() : TilvaronComm(nullptr)
    {
        connect(this, &DeviceComm::signalEvent, this, [this](QSharedPointer<TilvaronEvent> e) { events.append(e); });
    }
    bool open(const QString &path)
    {
        serialPort->setPortName(path);
        portName = path;
        const bool opened = serialPort->open(QIODevice::ReadWrite);
        onConnected(opened, path);
        return opened;
    }
    template<typename T>
    QList<const T *> eventsOf() const
    {
        QList<const T *> found;
        for (const auto &e : events)
            if (auto *t = dynamic_cast<const T *>(e.data()))
                found.append(t);
        return found;
    }
    QList<QSharedPointer<TilvaronEvent>> events;
};

} // namespace

// The link against the simulated device over a real pseudo-terminal.
class TestSimLink : public QObject
{
    Q_OBJECT

private slots:
    // The update is offered to simulated devices only while the embedded image is a placeholder.
    void initTestCase() { FakePlatformBackend::install(); }
    void versionRequestReachesStateTwo();
    void ackDetectPacketGetsOneReply();
};

void TestSimLink::versionRequestReachesStateTwo()
{
    tilvaronsim::PtyServer server(2);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    SimLinkComm comm;
    QSignalSpy offers(&comm, &DeviceComm::obsoleteFw);
    QVERIFY(comm.open(server.slavePath()));

    QTRY_COMPARE_WITH_TIMEOUT(comm.eventsOf<TilvaronConnection>().size(), 2, kWaitMs);
    const auto states = comm.eventsOf<TilvaronConnection>();
    QCOMPARE(states[0]->state, 1);
    QCOMPARE(states[1]->state, 2);
    QVERIFY2(states[1]->firmwareText.startsWith("Tilvaron FW Version 1.0 built on 2025-06-01"),
             qPrintable(states[1]->firmwareText));
    // The simulated firmware is older than the embedded image.
    QTRY_COMPARE_WITH_TIMEOUT(offers.size(), 1, kWaitMs);
}

void TestSimLink::ackDetectPacketGetsOneReply()
{
    tilvaronsim::PtyServer server(2);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    SimLinkComm comm;
    QVERIFY(comm.open(server.slavePath()));
    QTRY_COMPARE_WITH_TIMEOUT(comm.eventsOf<TilvaronConnection>().size(), 2, kWaitMs);

    // Ask the locomotive (address 3 by default) for an acknowledgement.
    comm.taskWorker.enqueue(new DccTaskTextCommand("!&12000 3 0F"));
    QTRY_VERIFY_WITH_TIMEOUT(comm.taskWorker.pendingReplies() >= 1, kWaitMs);
    // The device answers in order: once the reply to a later version request is in, a second
    // reply to the packet would have come before it.
    comm.sendSimpleCommand(tilvaron::kCmdVersion);
    QTRY_COMPARE_WITH_TIMEOUT(comm.eventsOf<TilvaronConnection>().size(), 3, 30000);
    QCOMPARE(comm.taskWorker.pendingReplies(), 1);
    int ackFrames = 0;
    for (const auto *t : comm.eventsOf<TilvaronTextMessage>())
        ackFrames += t->text.startsWith("Přijímám tag 97,") ? 1 : 0;
    QCOMPARE(ackFrames, 1);

    // The packet trace was posted on the worker thread and still reached this thread.
    bool traced = false;
    for (const auto *t : comm.eventsOf<TilvaronTextMessage>())
        traced = traced || t->text == "Posílám 3 0F";
    QVERIFY(traced);
}

QTEST_GUILESS_MAIN(TestSimLink)
#include "tst_simlink.moc"
