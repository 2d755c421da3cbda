// tilvaron-sim: the simulated programming device on a pseudo-terminal.

#include "dfusebootloader.h"
#include "ptyserver.h"
#include "simcommandline.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

using namespace tilvaronsim;

namespace {

constexpr int kUsageError = 64;   // sysexits EX_USAGE
constexpr int kStartError = 71;   // sysexits EX_OSERR

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tilvaron-sim"));

    SimCommandLine options;
    QString message;
    switch (SimCommandLine::parse(app.arguments(), options, message)) {
    case SimCommandLine::Help:
        std::fputs(qPrintable(message), stdout);
        return 0;
    case SimCommandLine::Error:
        std::fprintf(stderr, "tilvaron-sim: %s\n", qPrintable(message));
        return kUsageError;
    case SimCommandLine::Run:
        break;
    }

    QFile logFile;
    if (!options.logPath.isEmpty()) {
        // Appended: after a firmware update the program that started the simulator starts it
        // again with the same options, and the log goes on across the restart.
        const bool opened = options.logPath == QLatin1String("-")
                                ? logFile.open(stderr, QIODevice::WriteOnly)
                                : (logFile.setFileName(options.logPath),
                                   logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text));
        if (!opened) {
            std::fprintf(stderr, "tilvaron-sim: cannot write the log %s: %s\n", qPrintable(options.logPath),
                         qPrintable(logFile.errorString()));
            return kStartError;
        }
        // Called on the serving thread only, so the file needs no lock of its own.
        options.simulator->setLogSink([&logFile](const FrameLogEntry &entry) {
            logFile.write(entry.toString().toUtf8() + '\n');
            logFile.flush();
        });
    }

    PtyServer server(std::move(options.simulator));
    if (!server.start()) {
        std::fprintf(stderr, "tilvaron-sim: %s\n", qPrintable(server.errorString()));
        return kStartError;
    }
    std::printf("%s\n", qPrintable(server.slavePath()));
    std::fflush(stdout);

    QObject::connect(&server, &PtyServer::unplugged, &app, [&server] {
        // Whoever started the simulator learns on standard output that the bootloader follows.
        if (server.withSimulator([](TilvaronSimulator &sim) { return sim.enteredBootloader(); })) {
            std::printf("%s\n", kBootloaderLine);
            std::fflush(stdout);
        }
        std::fprintf(stderr, "tilvaron-sim: unplugged\n");
        QCoreApplication::quit();
    }, Qt::QueuedConnection);

    QSocketNotifier stdinWatch(STDIN_FILENO, QSocketNotifier::Read);
    stdinWatch.setEnabled(options.watchStdin);
    QObject::connect(&stdinWatch, &QSocketNotifier::activated, &app, [&stdinWatch] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            stdinWatch.setEnabled(false);
            QCoreApplication::quit();
        }
    });

    return app.exec();
}
