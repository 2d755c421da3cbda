/*
 * Checks which tasks each public request of TilvaronComm queues, with what priority, and which
 * packets those tasks then send. It also checks the connection events that a successful open, a
 * failed open and a disconnection post, and what the destructor does with tasks that have not
 * begun. Each data row pairs a request with a prefix of the queued-task list read from the message
 * log and a prefix of the packet traces read from text-message events. A gate task queued first
 * keeps the worker from taking any of the request's tasks until the queue has been compared.
 */
#include "dcctask.h"
#include "gatetask.h"
#include "messagelog.h"
#include "scriptedresponder.h"
#include "tasks/kyr/trainformationconfig.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Exposes the protected connection handlers so the tests can call them directly; it is built with
// no parent, so each test holds the only owner.
class RequestComm : public TilvaronComm
{
public:
    RequestComm() : TilvaronComm(nullptr) {}
    using TilvaronComm::onConnected;
    using TilvaronComm::onDisconnected;
};

using Request = std::function<void(TilvaronComm &)>;

} // namespace

// Registered so a data row can carry a request as a column value and QFETCH can take it back out.
Q_DECLARE_METATYPE(Request)

// Every request queues its tasks in order, with its priority, and nothing else.
class TestRequests : public QObject
{
    Q_OBJECT

private slots:
    void queuedTasks_data();
    void queuedTasks();
    void openingPostsStateBeforeVersionRequest();
    void failedOpenSendsNothing();
    void disconnection();
    void destructionDropsTasksNotBegun();
};

void TestRequests::queuedTasks_data()
{
    QTest::addColumn<Request>("request");
    // Entries are a task class name followed by its priority, and only as many leading log entries
    // are compared as the row lists.
    QTest::addColumn<QStringList>("tasks");
    QTest::addColumn<QStringList>("packets"); // sent text commands, as the interpreter traced them

    // The trailing space lets a priority be appended directly, so text + "3" reads
    // "DccTaskTextCommand 3".
    const QString text = "DccTaskTextCommand ";
    // A reset queues three separate text commands, each sending the same packet.
    QTest::newRow("reset consist IDs") << Request([](TilvaronComm &c) { c.assignIds(0); })
                                       << QStringList{text + "3", text + "3", text + "3"}
                                       << QStringList{"00 1A 00 00 00", "00 1A 00 00 00", "00 1A 00 00 00"};
    QTest::newRow("assign next ID") << Request([](TilvaronComm &c) { c.assignIds(4); })
                                    << QStringList{"DccTaskKyrAssignIds 3"} << QStringList{"00 1A 24 00 00"};
    QTest::newRow("presence check") << Request([](TilvaronComm &c) { c.checkIdPresence(2); })
                                    << QStringList{"DccTaskKyrCheckIdPresence 2"}
                                    << QStringList{"00 1A a1 2E 07", "00 1A a2 2E 07"};
    // The three function-group rows differ only in the mask, so they queue the same three tasks
    // and only the packet bytes change.
    QTest::newRow("all functions on") << Request([](TilvaronComm &c) { c.sendFunctionGroups({3, 1}, 0x1FFF); })
                                      << QStringList{text + "3", text + "3", text + "3"}
                                      << QStringList{"3 9f", "3 bf", "3 af"};
    QTest::newRow("no function on") << Request([](TilvaronComm &c) { c.sendFunctionGroups({3, 1}, 0); })
                                    << QStringList{text + "3", text + "3", text + "3"}
                                    << QStringList{"3 80", "3 b0", "3 a0"};
    QTest::newRow("F0 and F2") << Request([](TilvaronComm &c) { c.sendFunctionGroups({3, 1}, 0b101); })
                               << QStringList{text + "3", text + "3", text + "3"}
                               << QStringList{"3 92", "3 b0", "3 a0"};
    QTest::newRow("forward on a long address") << Request([](TilvaronComm &c) { c.sendSpeedDirection({1234, 2}, 0, 1); })
                                               << QStringList{text + "3"} << QStringList{"c4 d2 60"};
    QTest::newRow("reverse, speed bits cut") << Request([](TilvaronComm &c) { c.sendSpeedDirection({3, 1}, 0x1F, 0); })
                                             << QStringList{text + "3"} << QStringList{"3 4f"};
    QTest::newRow("text command") << Request([](TilvaronComm &c) { c.queueTextCommand("FF 00", 5); })
                                  << QStringList{text + "5"} << QStringList{"FF 00"};
    // Rows with an empty packet list check only the queue; queuedTasks skips the packet comparison
    // for them.
    QTest::newRow("read a CV byte") << Request([](TilvaronComm &c) { c.readByte(7, 2, {0, 0}, 12); })
                                    << QStringList{"DccTaskKyrReadByte 0"} << QStringList{};
    QTest::newRow("write text ID") << Request([](TilvaronComm &c) { c.writeTxtId(1, "Bistro"); })
                                   << QStringList{"DccTaskNewKyrWriteTxtId 0"} << QStringList{};
    QTest::newRow("decoder info") << Request([](TilvaronComm &c) { c.readDecoderInfo(3); })
                                  << QStringList{"DccTaskKyrReadDecoderInfo 1"} << QStringList{};
    QTest::newRow("text ID read") << Request([](TilvaronComm &c) { c.readTxtId(3); })
                                  << QStringList{"DccTaskNewKyrReadTxtId 0"} << QStringList{};
    QTest::newRow("formation write") << Request([](TilvaronComm &c) {
        TrainFormationConfig config{};
        config.address = 5;
        config.addressKind = 3;
        config.coachCount = 1;
        c.configTrainFormation(config);
    }) << QStringList{"DccTaskKyrConfigTrainFormation 1"} << QStringList{};
    // A service-mode CV write queues two tasks, in this order.
    QTest::newRow("service-mode CV write") << Request([](TilvaronComm &c) { c.onWriteCv(2, 7); })
                                           << QStringList{"DccTaskServiceMode 0", "DccTaskWriteCv 0"} << QStringList{};
}

void TestRequests::queuedTasks()
{
    QFETCH(Request, request);
    QFETCH(QStringList, tasks);
    QFETCH(QStringList, packets);

    // Appended on the worker thread through the direct connection below, and read only after the
    // worker has ended.
    QStringList sent;
    auto comm = std::make_unique<RequestComm>();
    ScriptedResponder responder(*comm);
    // Quick negative answers keep the tasks short.
    responder.setAckScript([](const SentFrame &) { return ScriptedResponder::ack(0); });
    // A sent-packet trace starts with an eight-character prefix, and mid(8) keeps only the packet
    // text, so "Posílám 3 0F" becomes "3 0F".
    connect(comm.get(), &DeviceComm::signalEvent, comm.get(), [&](QSharedPointer<TilvaronEvent> e) {
        if (auto *t = dynamic_cast<TilvaronTextMessage *>(e.data()); t && t->text.startsWith("Posílám "))
            sent.append(t->text.mid(8));
    }, Qt::DirectConnection);

    QSemaphore open;
    // Also when an assertion fails: the gate opens and the worker ends while the responder,
    // the gate and the sent list still exist.
    const auto stopWorker = qScopeGuard([&] {
        open.release();
        comm.reset();
    });
    // Queued before the request, so the worker sits in the gate and every task of the request is
    // still waiting when the log is compared.
    comm->taskWorker.enqueue(new GateTask(open));
    // Created only after the gate is queued, so the compared prefix starts with the request's own
    // tasks.
    MessageLog log;
    request(*comm);
    // Compares only the leading entries, so any further tasks the request queues do not fail the
    // row.
    QCOMPARE(log.queuedTasks().mid(0, tasks.size()), tasks);
    open.release();
    // Every queued task runs while the responder still answers; ending the link would drop them.
    QTRY_VERIFY_WITH_TIMEOUT(!comm->taskWorker.hasTask([](const DccTask &) { return true; }), 60000);
    // Ending the worker before the comparison means nothing more is appended to sent while it is
    // read; the guard's later reset of the empty pointer does nothing.
    comm.reset();
    if (!packets.isEmpty())
        QCOMPARE(sent.mid(0, packets.size()), packets);
}

void TestRequests::openingPostsStateBeforeVersionRequest()
{
    RequestComm comm;
    QStringList order;
    connect(&comm, &DeviceComm::signalEvent, &comm, [&](QSharedPointer<TilvaronEvent> e) {
        if (auto *c = dynamic_cast<TilvaronConnection *>(e.data()))
            order << QString("state %1: %2").arg(c->state).arg(c->statusText);
    });
    connect(&comm, &DeviceComm::writeDataRequest, &comm, [&](const QByteArray &f) { order << "frame " + f.toHex(); },
            Qt::DirectConnection);
    comm.onConnected(true, "ttyACM0");
    // State 1 must be posted before the first frame is written; both slots run synchronously, so
    // the list records the real order.
    QCOMPARE(order, (QStringList{"state 1: Tilvaron connected to ttyACM0.", "frame 56000000"}));
}

void TestRequests::failedOpenSendsNothing()
{
    RequestComm comm;
    QStringList order;
    connect(&comm, &DeviceComm::signalEvent, &comm, [&](QSharedPointer<TilvaronEvent> e) {
        if (auto *c = dynamic_cast<TilvaronConnection *>(e.data()))
            order << QString("state %1: %2").arg(c->state).arg(c->statusText);
    });
    connect(&comm, &DeviceComm::writeDataRequest, &comm, [&](const QByteArray &f) { order << "frame " + f.toHex(); },
            Qt::DirectConnection);
    comm.onConnected(false, "ttyACM3");
    // A failed open posts state 0 and writes no frame at all.
    QCOMPARE(order, QStringList{"state 0: Tilvaron connected to ttyACM3, but failed to open port."});
}

void TestRequests::disconnection()
{
    RequestComm comm;
    QList<TilvaronConnection> states;
    connect(&comm, &DeviceComm::signalEvent, &comm, [&](QSharedPointer<TilvaronEvent> e) {
        if (auto *c = dynamic_cast<TilvaronConnection *>(e.data()))
            states << *c;
    });
    // A disconnection posts exactly one event, with state -1 and both firmware fields empty.
    comm.onDisconnected();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0].state, -1);
    QCOMPARE(states[0].statusText, QString("Tilvaron disconnected."));
    QVERIFY(states[0].firmwareText.isEmpty() && states[0].firmwareDescription.isEmpty());
}

// The destructor ends the link as shutDown does: the running task finishes, what has not begun
// is dropped unrun.
void TestRequests::destructionDropsTasksNotBegun()
{
    QSemaphore open;
    // Kept as a raw pointer because the test deletes it at a chosen moment to drive the
    // destructor.
    auto *comm = new RequestComm;
    ScriptedResponder responder(*comm);
    MessageLog log;
    comm->queueTextCommand(QString("FF 0A"), 0);
    comm->taskWorker.enqueue(new GateTask(open));
    // Waits until the text command has started and sent its one frame, and the gate has left the
    // queue, so the worker is now blocked inside the gate.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Start processing id")) && comm->taskWorker.waitingCount() == 0
                                 && responder.describeFrames().size() == 1, 30000);
    // Queues "FF 00" to "FF 03" behind the running gate; none of them may begin.
    for (int i = 0; i < 4; ++i)
        comm->queueTextCommand(QString("FF 0%1").arg(i), 0);
    // The gate opens only once the destructor has asked the worker to stop: opened before, the
    // worker could take the next task in the meantime.
    QTimer::singleShot(0, [&open] { open.release(); });
    delete comm;
    // Only the first command's frame reached the device, and each of the four later commands
    // leaves one dropping line.
    QCOMPARE(responder.describeFrames(), QStringList{"c @12 FF 0A"});
    QCOMPARE(log.lines().filter(QStringLiteral("Dropping id")).size(), 4);
}

// Runs the tests under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestRequests)
#include "tst_requests.moc"
