#include "eventrecorder.h"
#include "simbackend.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QSerialPort>
#include <QTest>

namespace {

constexpr int kWaitMs = 30000;

} // namespace

// The application's device link against tilvaron-sim through the sim backend, as a user without
// hardware would run it: plug in, connect, read the firmware version, unplug, plug in again.
class TestSimulatedDevice : public QObject
{
    Q_OBJECT

private slots:
    void plugUnplugPlug();

private:
    // Waits for connection events until one with `state` comes; false when it does not.
    static bool waitForState(EventRecorder &recorder, int state);
    static QList<int> states(const EventRecorder &recorder);
};

QList<int> TestSimulatedDevice::states(const EventRecorder &recorder)
{
    QList<int> result;
    for (const auto &event : recorder.eventsOf<TilvaronConnection>())
        result.append(event->state);
    return result;
}

bool TestSimulatedDevice::waitForState(EventRecorder &recorder, int state)
{
    const qsizetype before = states(recorder).size();
    return recorder.waitUntil([&] { return states(recorder).mid(before).contains(state); }, kWaitMs);
}

void TestSimulatedDevice::plugUnplugPlug()
{
    auto *sim = qobject_cast<platform::SimBackend *>(&platform::backend());
    QVERIFY2(sim, "CORVASEL_PLATFORM=sim expected");
    QVERIFY(sim->isPluggedIn());

    TilvaronComm comm(nullptr);
    EventRecorder recorder(comm);
    comm.startDetection(1);

    // Plugged in before start-up: opened during startDetection, then the firmware version.
    QVERIFY(recorder.waitFor<TilvaronConnection>(2, kWaitMs));
    QCOMPARE(states(recorder), (QList<int>{1, 2}));
    const auto connected = recorder.eventsOf<TilvaronConnection>();
    QCOMPARE(connected[0]->statusText, "Tilvaron connected to " + sim->portName() + ".");
    QVERIFY2(connected[1]->firmwareText.startsWith("Tilvaron FW Version "), qPrintable(connected[1]->firmwareText));

    sim->unplug();
    QVERIFY(waitForState(recorder, -1));
    QCOMPARE(states(recorder), (QList<int>{1, 2, -1}));
    QCOMPARE(recorder.eventsOf<TilvaronConnection>().last()->statusText, QStringLiteral("Tilvaron disconnected."));

    QVERIFY(sim->plugIn());
    QVERIFY(waitForState(recorder, 2));
    QCOMPARE(states(recorder), (QList<int>{1, 2, -1, 1, 2}));
    QCOMPARE(recorder.eventsOf<TilvaronConnection>()[3]->statusText,
             "Tilvaron connected to " + sim->portName() + ".");
}

QTEST_GUILESS_MAIN(TestSimulatedDevice)
#include "tst_simulateddevice.moc"
