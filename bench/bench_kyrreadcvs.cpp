// Reads the 64 CVs of one simulated coach through the whole stack (queue, worker, frames over a
// pseudo-terminal, simulator, replies, events) and reports
//   (a) with the simulator answering at once: the time per bit question (median, 99th
//       percentile) and the whole read's wall time;
//   (b) with the link paced at 9600 baud 8N1 and DCC track times: the whole read's wall time
//       against the physical floor of the same frames and packets.
//
//   bench_kyrreadcvs [--cvs N] [--skip-paced]
#include "linkfloor.h"
#include "ptycomm.h"
#include "ptyserver.h"
#include "tilvaronevents.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

using tilvaronsim::PtyServer;
using tilvaronsim::TilvaronSimulator;

namespace {

using linkfloor::kAckWindowUs;

struct Run {
    bool ok = false;
    QString error;
    qint64 wallNs = 0;
    QList<qint64> frameNs;    // when each frame left the worker
    QList<qint64> writtenNs;  // when the link had written it to the port
    QList<qint64> replyNs;    // when the link began to handle each acknowledgement frame
    QList<QByteArray> frames; // as emitted
};

Run readCvs(int cvCount, bool paced)
{
    Run run;
    PtyServer server(1);
    QByteArray cvs(64, '\0');
    QRandomGenerator random(2026);
    for (char &c : cvs)
        c = char(random.bounded(256));
    cvs[46] = char(quint8(cvs[46]) & 0x7F); // bit 7 of CV47 is the presence probe's question
    server.withSimulator([&](TilvaronSimulator &sim) {
        sim.train().coach(0).setConsistId(1);
        for (int i = 0; i < 64; ++i)
            sim.train().coach(0).memory().setCv(i, quint8(cvs[i]));
        sim.setPacing({paced, paced});
    });
    if (!server.start()) {
        run.error = server.errorString();
        return run;
    }

    auto comm = std::make_unique<PtyComm>();
    if (!comm->open(server.slavePath())) {
        run.error = QStringLiteral("cannot open %1").arg(server.slavePath());
        return run;
    }

    QElapsedTimer clock;
    run.frames.reserve(cvCount * 16);
    run.frameNs.reserve(cvCount * 16);
    QObject::connect(comm.get(), &DeviceComm::writeDataRequest, comm.get(), [&](const QByteArray &frame) {
        run.frameNs.append(clock.nsecsElapsed());
        run.frames.append(frame);
    }, Qt::DirectConnection);
    // Only in the paced run, to split its time between host and device; (a) measures the bare stack.
    if (paced) {
        // Queued behind the link's own onWriteData, so it runs right after the write.
        QObject::connect(comm.get(), &DeviceComm::writeDataRequest, comm.get(), [&] {
            run.writtenNs.append(clock.nsecsElapsed());
        }, Qt::QueuedConnection);
        // The receive trace is posted on the GUI thread as the frame's handling begins.
        const QString ackTrace = QStringLiteral("Přijímám tag 97,");
        QObject::connect(comm.get(), &DeviceComm::signalEvent, comm.get(), [&run, &clock, ackTrace](QSharedPointer<TilvaronEvent> event) {
            if (auto t = event.dynamicCast<TilvaronTextMessage>(); t && t->text.startsWith(ackTrace))
                run.replyNs.append(clock.nsecsElapsed());
        }, Qt::DirectConnection);
    }

    QEventLoop loop;
    int received = 0;
    int wrong = 0;
    QObject::connect(comm.get(), &DeviceComm::signalEvent, &loop, [&](QSharedPointer<TilvaronEvent> event) {
        if (auto cv = event.dynamicCast<TilvaronCv>()) {
            wrong += cv->value == quint8(cvs[cv->cv]) ? 0 : 1;
            if (++received == cvCount)
                loop.quit();
        }
    });
    QTimer::singleShot(std::chrono::minutes(10), &loop, &QEventLoop::quit);

    clock.start();
    for (int i = 0; i < cvCount; ++i)
        comm->readByte(i, 1, DccAddress{}, 12);
    loop.exec();
    run.wallNs = clock.nsecsElapsed();

    comm.reset(); // the worker stops before the server goes
    run.ok = received == cvCount && wrong == 0;
    if (!run.ok)
        run.error = QStringLiteral("%1 of %2 CVs read, %3 wrong").arg(received).arg(cvCount).arg(wrong);
    return run;
}

double percentile(QList<qint64> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = qsizetype(p * double(values.size() - 1) + 0.5);
    return double(values.at(qBound<qsizetype>(0, at, values.size() - 1)));
}

// Debug lines are still built (as in the application) but not written out.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads the CVs of one simulated coach through the whole stack, unpaced and then paced\n"
        "at 9600 baud with DCC track times, and prints the times against the link's floor."));
    parser.addHelpOption();
    const QCommandLineOption cvsOption(QStringLiteral("cvs"), QStringLiteral("How many CVs are read, 1 to 64 (default 64)."),
                                       QStringLiteral("N"), QStringLiteral("64"));
    const QCommandLineOption skipPacedOption(QStringLiteral("skip-paced"), QStringLiteral("Leaves out the paced read."));
    parser.addOptions({cvsOption, skipPacedOption});
    parser.process(app);
    qInstallMessageHandler(quietHandler);
    const int cvCount = qBound(1, parser.value(cvsOption).toInt(), 64);

    const Run fast = readCvs(cvCount, false);
    if (!fast.ok) {
        std::fprintf(stderr, "unpaced run failed: %s\n", qPrintable(fast.error));
        return 1;
    }
    QList<qint64> perQuestion;
    for (qsizetype i = 1; i < fast.frameNs.size(); ++i)
        perQuestion.append(fast.frameNs[i] - fast.frameNs[i - 1]);
    std::printf("KYR read of %d CVs of one coach, %lld bit questions\n", cvCount, qint64(fast.frames.size()));
    std::printf("(a) simulator answering at once\n");
    std::printf("    time per bit question (frame to next frame: host, pty and simulator):\n");
    std::printf("      median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n", percentile(perQuestion, 0.5) / 1e6,
                percentile(perQuestion, 0.99) / 1e6, percentile(perQuestion, 1.0) / 1e6);
    std::printf("    whole read: %.1f ms wall\n", double(fast.wallNs) / 1e6);

    if (parser.isSet(skipPacedOption))
        return 0;
    const Run paced = readCvs(cvCount, true);
    if (!paced.ok) {
        std::fprintf(stderr, "paced run failed: %s\n", qPrintable(paced.error));
        return 1;
    }
    const double floor = linkfloor::floorUs(paced.frames, linkfloor::Link::Serial);
    const double wall = double(paced.wallNs) / 1e3;
    std::printf("(b) link paced at 9600 baud 8N1, DCC track times\n");
    std::printf("    whole read: %.1f ms wall, physical floor %.1f ms (%lld frames: serial both ways, track bits,\n"
                "    %lld us acknowledgement window per AckDetect packet)\n",
                wall / 1e3, floor / 1e3, qint64(paced.frames.size()), kAckWindowUs);
    std::printf("    wall / floor = %.4f: host and simulator add %.2f %%\n", wall / floor, (wall - floor) / floor * 100);
    // The host's own share: from a frame's emission until it is written, and from the handling of
    // its reply until the next frame is emitted (the last frame's reply until the read's end).
    double hostNs = double(paced.frameNs.value(0));
    const qsizetype n = paced.frames.size();
    if (paced.writtenNs.size() == n && paced.replyNs.size() == n) {
        for (qsizetype i = 0; i < n; ++i) {
            hostNs += double(paced.writtenNs[i] - paced.frameNs[i]);
            hostNs += double((i + 1 < n ? paced.frameNs[i + 1] : paced.wallNs) - paced.replyNs[i]);
        }
        std::printf("    of which host: %.1f ms = %.2f %% of the floor; device side (simulator timers): %.2f %%\n",
                    hostNs / 1e6, hostNs / 1e3 / floor * 100, (wall - floor - hostNs / 1e3) / floor * 100);
    }
    return 0;
}
