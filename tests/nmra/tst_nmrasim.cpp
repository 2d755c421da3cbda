// The NMRA tasks against the simulated device's locomotive decoder, over a pseudo-terminal:
// the real frame path both ways (encoder, serial port, frame splitting, acknowledgement
// records), with a decoder that acts on a service instruction only when it comes twice.
#include "eventrecorder.h"
#include "ptycomm.h"
#include "ptyserver.h"
#include "taskexceptions.h"
#include "tasks/nmra/dcctaskreadcvinservicemode.h"
#include "tasks/nmra/dcctaskreaddecoderaddress.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"
#include "workerrun.h"

#include <QtTest>

#include <memory>

// Needed so that DccAddress can be a QTest data column.
Q_DECLARE_METATYPE(DccAddress)

namespace {

constexpr int kRunTimeoutMs = 30000;

// Joins a simulated device served on a pseudo-terminal, the communication object that opens the
// slave side, and an event recorder.
struct SimBench {
    tilvaronsim::PtyServer server{0}; // the locomotive alone
    std::unique_ptr<PtyComm> comm;
    std::unique_ptr<EventRecorder> recorder;

    // The server must start first so that the slave path exists. The recorder is attached before
    // the port is opened, and a false return leaves the reason in the server's error string.
    bool start()
    {
        if (!server.start())
            return false;
        comm = std::make_unique<PtyComm>();
        recorder = std::make_unique<EventRecorder>(*comm);
        return comm->open(server.slavePath());
    }

    ~SimBench()
    {
        // Without this, the recorder, declared after comm, would be destroyed first.
        comm.reset(); // joins the worker before the recorder goes
    }
};

} // namespace

class TestNmraSim : public QObject
{
    Q_OBJECT

private slots:
    void writeCv3ThenReadBack();
    void readDecoderAddress_data();
    void readDecoderAddress();
};

void TestNmraSim::writeCv3ThenReadBack()
{
    SimBench bench;
    QVERIFY2(bench.start(), qPrintable(bench.server.errorString()));
    // CV3 starts at 0x11, so a write that had no effect would show up in the comparison below.
    bench.server.withSimulator([](tilvaronsim::TilvaronSimulator &sim) { sim.train().loco().setCv(3, 0x11); });

    // Index 2 is CV3 because indexes count from 0; the write is expected to post one TilvaronCv
    // event.
    bench.comm->onWriteCv(2, 0x5A); // CV3
    QVERIFY(bench.recorder->waitFor<TilvaronCv>(1, kRunTimeoutMs));
    QCOMPARE(bench.server.withSimulator([](tilvaronsim::TilvaronSimulator &sim) { return sim.train().loco().cv(3); }),
             quint8(0x5A));

    // The read-back posts the second TilvaronCv event, carrying the same index and value.
    bench.comm->taskWorker.enqueue(new DccTaskReadCvInServiceMode(2));
    QVERIFY(bench.recorder->waitFor<TilvaronCv>(2, kRunTimeoutMs));
    const auto cvs = bench.recorder->eventsOf<TilvaronCv>();
    QCOMPARE(cvs[0]->cv, 2);
    QCOMPARE(cvs[0]->value, 0x5A);
    QCOMPARE(cvs[1]->cv, 2);
    QCOMPARE(cvs[1]->value, 0x5A);
    // Three task ends are awaited, and none of the recorded tasks may have failed.
    QVERIFY(bench.recorder->waitForTaskEnds(3, kRunTimeoutMs));
    for (const auto &r : bench.recorder->taskRecords())
        QVERIFY(r.kind != EventRecorder::TaskRecord::Failed);
}

void TestNmraSim::readDecoderAddress_data()
{
    QTest::addColumn<int>("cv29");
    QTest::addColumn<int>("cv1");
    QTest::addColumn<int>("cv17");
    QTest::addColumn<int>("cv18");
    QTest::addColumn<DccAddress>("address");

    // CV29 = 0x06 has bit 5 clear, so the address is CV1. In the long row, 0x26 sets bit 5, and
    // the address is (0xC3 & 0x3F) << 8 | 0xE8 = 0x3E8 = 1000.
    QTest::newRow("short") << 0x06 << 3 << 0xC3 << 0xE8 << DccAddress{3, DccAddress::PrimaryShort};
    QTest::newRow("long") << 0x26 << 3 << 0xC3 << 0xE8 << DccAddress{1000, DccAddress::PrimaryLong};
}

void TestNmraSim::readDecoderAddress()
{
    QFETCH(int, cv29);
    QFETCH(int, cv1);
    QFETCH(int, cv17);
    QFETCH(int, cv18);
    QFETCH(DccAddress, address);

    SimBench bench;
    QVERIFY2(bench.start(), qPrintable(bench.server.errorString()));
    bench.server.withSimulator([&](tilvaronsim::TilvaronSimulator &sim) {
        auto &loco = sim.train().loco();
        loco.setCv(29, quint8(cv29));
        loco.setCv(1, quint8(cv1));
        loco.setCv(17, quint8(cv17));
        loco.setCv(18, quint8(cv18));
    });

    const WorkerOutcome out = runOnWorker(*bench.comm, [](TaskWorker *w) {
        return DccTaskReadDecoderAddress().execute(w, false);
    }, kRunTimeoutMs);
    // The task must have finished within the time-out and thrown nothing before its result is
    // read.
    QVERIFY(out.finished);
    QVERIFY2(!out.exception, out.exception ? out.exception->name() : "");
    QCOMPARE(std::get<DccAddress>(out.result), address);
}

QTEST_GUILESS_MAIN(TestNmraSim)
#include "tst_nmrasim.moc"
