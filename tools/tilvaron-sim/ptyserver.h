#pragma once

#include "pseudoterminal.h" // the terminal it serves on, and that terminal's lock files
#include "tilvaronsimulator.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace tilvaronsim {

class PtyLink;

// Serves a TilvaronSimulator on a pseudo-terminal from a thread of its own, so that the host
// side may block on its port (waitForReadyRead) without starving the device.
//
//     PtyServer server(3);                          // locomotive and 3 coaches
//     server.withSimulator([](TilvaronSimulator &sim) { sim.train().coach(0).setEndMark(-5); });
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     QSerialPort port(server.slavePath());         // 9600 8N1, like the real device
//     ...
//     int id = server.withSimulator([](TilvaronSimulator &sim) { return sim.train().coach(0).consistId(); });
//     server.unplug();                              // the device disappears
//
// The simulator's clock is the server's running time, so the magnet moves in real time.
class PtyServer : public QObject
{
    Q_OBJECT

public:
    explicit PtyServer(int coachCount = 3, QObject *parent = nullptr);
    explicit PtyServer(std::unique_ptr<TilvaronSimulator> simulator, QObject *parent = nullptr);
    ~PtyServer() override;

    // Opens the pseudo-terminal and starts serving; false with errorString() on failure.
    bool start();
    QString errorString() const { return m_error; }
    // Path of the terminal the host opens, e.g. /dev/pts/7; empty before start().
    QString slavePath() const { return m_slavePath; }
    bool isPlugged() const { return m_plugged; }

    // Closes the master side: the host's port sees a read error, and the path vanishes.
    void unplug();
    // Writes raw bytes to the host at once, outside any reply.
    void injectBytes(const QByteArray &bytes);

    // Runs f on the simulator while the serving thread keeps off it.
    template <typename F>
    decltype(auto) withSimulator(F &&f)
    {
        QMutexLocker lock(&m_mutex);
        return f(*m_simulator);
    }

signals:
    // Emitted from the serving thread when the link has been closed (by unplug() or a fault).
    void unplugged();

private:
    friend class PtyLink;

    std::unique_ptr<TilvaronSimulator> m_simulator;
    QMutex m_mutex;               //!< Protects m_simulator against the serving thread
    QElapsedTimer m_elapsed;
    QThread m_thread;
    PtyLink *m_link = nullptr;    // lives in m_thread; deleted after the thread has stopped
    QString m_slavePath;
    QString m_error;
    std::atomic<bool> m_plugged{false};
};

} // namespace tilvaronsim
