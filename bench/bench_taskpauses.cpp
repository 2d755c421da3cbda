// The pauses of the NMRA tasks as they really take (the tests check only the pause each task
// asks the worker for):
//   - service mode: from its last packet to its end (it makes no pause of its own);
//   - operations mode: from its last idle packet to its end (300 ms asked for);
//   - pauses of 0 ms and of 50 ms (the acknowledgement check's fallback): their whole run.
// Each is taken over a number of runs on the task worker, with a scripted device.
//
//   bench_taskpauses [--runs N]
#include "taskbench.h"
#include "tasks/nmra/dcctaskoperationsmode.h"
#include "tasks/nmra/dcctaskservicemode.h"
#include "tasks/nmra/dcctaskwait.h"
#include "workerrun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

// Microseconds from the last frame a task sends to its end, over `runs` runs of `task`.
template<typename Task>
QList<qint64> sinceLastFrame(TaskBench &bench, int runs)
{
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> lastFrameNs{0};
    const QMetaObject::Connection frames = QObject::connect(
        bench.comm.get(), &DeviceComm::writeDataRequest, bench.comm.get(),
        [&] { lastFrameNs = clock.nsecsElapsed(); }, Qt::DirectConnection);
    QList<qint64> us;
    for (int i = 0; i < runs; ++i) {
        qint64 endNs = 0;
        runOnWorker(*bench.comm, [&](TaskWorker *w) {
            Task().execute(w, false);
            endNs = clock.nsecsElapsed();
            return TaskResult();
        }, 60000);
        us.append((endNs - lastFrameNs) / 1000);
    }
    QObject::disconnect(frames);
    return us;
}

QList<qint64> wholeWait(TaskBench &bench, int ms, int runs)
{
    QList<qint64> us;
    for (int i = 0; i < runs; ++i) {
        qint64 tookNs = 0;
        runOnWorker(*bench.comm, [&](TaskWorker *w) {
            QElapsedTimer clock;
            clock.start();
            DccTaskWait(ms).execute(w, true);
            tookNs = clock.nsecsElapsed();
            return TaskResult();
        }, 60000);
        us.append(tookNs / 1000);
    }
    return us;
}

void report(const char *what, QList<qint64> us)
{
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us.at(qMin(us.size() - 1, qsizetype(q * double(us.size())))); };
    std::printf("%-40s median %8lld us   p99 %8lld us   max %8lld us   (%lld runs)\n", what,
                static_cast<long long>(at(0.5)), static_cast<long long>(at(0.99)),
                static_cast<long long>(us.last()), static_cast<long long>(us.size()));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints how long the pauses of the NMRA tasks and of the worker really take, over a number\n"
        "of runs on the task worker with a scripted device."));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs per figure (default 20)."),
                                        QStringLiteral("N"), QStringLiteral("20"));
    parser.addOption(runsOption);
    parser.process(app);
    const int runs = qMax(1, parser.value(runsOption).toInt());
    qSetMessagePattern(QString()); // the tasks' debug lines are not the figures
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    TaskBench bench;
    report("service mode, last packet to end", sinceLastFrame<DccTaskServiceMode>(bench, runs));
    report("operations mode, last packet to end", sinceLastFrame<DccTaskOperationsMode>(bench, runs));
    report("pause of 0 ms, whole run", wholeWait(bench, 0, runs));
    report("pause of 50 ms, whole run", wholeWait(bench, 50, runs));
    return 0;
}
