/*
 * Serves the simulator on a dedicated thread. PtyLink reads host bytes from the master and feeds
 * them to the simulator under the server's mutex. It queues each returned transmission with a due
 * time, and a single-shot precise timer moves due entries in order into an output buffer. That
 * buffer is written whenever the master has room, while an entry marked unplug closes the link
 * instead. PtyServer prepares the terminal, moves the link to its thread, and marshals unplug,
 * injection and shutdown onto it.
 */
#include "ptyserver.h"

#include "pseudoterminal.h"
#include "uniquefd.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tilvaronsim {

using corvasel::UniqueFd;

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// A retry after EIO on the master: it only happens while no slave is open, which our own
// slave descriptor prevents, but spinning on it would burn a core.
constexpr int kReadRetryMs = 50;

} // namespace

// The serving side of one pseudo-terminal; every member is used on the serving thread only.
class PtyLink : public QObject
{
public:
    // Notifiers and timer are made later in begin(), on the serving thread, so they belong to that
    // thread.
    PtyLink(PtyServer *server, UniqueFd master, UniqueFd slave)
        : m_server(server), m_master(std::move(master)), m_slave(std::move(slave))
    {
    }

    void begin()
    {
        m_readNotifier = new QSocketNotifier(m_master.get(), QSocketNotifier::Read, this);
        m_writeNotifier = new QSocketNotifier(m_master.get(), QSocketNotifier::Write, this);
        m_writeNotifier->setEnabled(false);
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { readMaster(); });
        connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { flush(); });
        connect(m_timer, &QTimer::timeout, this, [this] { releaseDue(); });
    }

    void enqueue(const QByteArray &bytes, qint64 delayUs, bool unplug)
    {
        // The device answers in order: a reply never overtakes an earlier one.
        qint64 due = m_server->m_elapsed.nsecsElapsed() / 1000 + delayUs;
        if (!m_queue.empty())
            due = qMax(due, m_queue.back().dueUs);
        m_queue.push_back({due, bytes, unplug});
        armTimer();
    }

    void closeLink()
    {
        // Once the master is closed, a second call does nothing, so unplugged is emitted once.
        if (!m_master.isValid())
            return;
        delete m_readNotifier;
        delete m_writeNotifier;
        m_readNotifier = m_writeNotifier = nullptr;
        if (m_timer)
            m_timer->stop();
        m_queue.clear();
        m_out.clear();
        m_master.reset();
        m_slave.reset();
        // Queued and unwritten bytes are dropped, and the server reads as unplugged before the
        // signal goes out.
        m_server->m_plugged = false;
        emit m_server->unplugged();
    }

    void shutdown()
    {
        // Unlike closeLink, this also deletes the timer and emits no signal.
        delete m_readNotifier;
        delete m_writeNotifier;
        delete m_timer;
        m_readNotifier = m_writeNotifier = nullptr;
        m_timer = nullptr;
        m_master.reset();
        m_slave.reset();
        m_server->m_plugged = false;
    }

private:
    struct Pending
    {
        qint64 dueUs;
        QByteArray bytes;
        bool unplug;
    };

    void readMaster()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master.get(), buffer, sizeof buffer);
            if (n > 0) {
                QList<Transmission> out;
                {
                    QMutexLocker lock(&m_server->m_mutex);
                    // The simulator is used under the mutex so withSimulator callers on other
                    // threads keep off it; queueing happens after the lock is released.
                    out = m_server->m_simulator->receive(QByteArrayView(buffer, n));
                }
                for (const Transmission &t : out)
                    enqueue(t.bytes, t.delayUs, t.unplug);
                // Reading goes on until the non-blocking read stops, so one notifier wake drains
                // all available input.
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EIO && m_readNotifier) {
                m_readNotifier->setEnabled(false);
                QTimer::singleShot(kReadRetryMs, this, [this] {
                    if (m_readNotifier)
                        m_readNotifier->setEnabled(true);
                });
            }
            return; // EAGAIN: all read
        }
    }

    void armTimer()
    {
        if (m_queue.empty() || !m_timer)
            return;
        const qint64 nowUs = m_server->m_elapsed.nsecsElapsed() / 1000;
        const qint64 waitUs = qMax<qint64>(0, m_queue.front().dueUs - nowUs);
        // Rounded down: an early wake re-arms for the rest, while rounding up would send every
        // paced reply up to a millisecond late.
        m_timer->start(int(waitUs / 1000));
    }

    void releaseDue()
    {
        const qint64 nowUs = m_server->m_elapsed.nsecsElapsed() / 1000;
        // Due times never decrease along the queue, so the front is always the earliest.
        while (!m_queue.empty() && m_queue.front().dueUs <= nowUs) {
            Pending p = std::move(m_queue.front());
            m_queue.pop_front();
            // An unplug entry closes the link, which also discards every entry queued behind it.
            if (p.unplug) {
                closeLink();
                return;
            }
            m_out.append(p.bytes);
            flush();
        }
        armTimer();
    }

    void flush()
    {
        while (!m_out.isEmpty() && m_master.isValid()) {
            const ssize_t n = ::write(m_master.get(), m_out.constData(), size_t(m_out.size()));
            if (n > 0) {
                m_out.remove(0, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break; // EAGAIN: the host is not reading; go on when the terminal has room
        }
        // The write notifier is on exactly while bytes remain, so flush runs again when the
        // terminal drains.
        if (m_writeNotifier)
            m_writeNotifier->setEnabled(!m_out.isEmpty());
    }

    PtyServer *m_server;
    UniqueFd m_master;
    UniqueFd m_slave;     // kept open so the master never sees a hang-up between host sessions
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_timer = nullptr;
    std::deque<Pending> m_queue;
    QByteArray m_out;
};

PtyServer::PtyServer(int coachCount, QObject *parent)
    : PtyServer(std::make_unique<TilvaronSimulator>(coachCount), parent)
{
}

PtyServer::PtyServer(std::unique_ptr<TilvaronSimulator> simulator, QObject *parent)
    : QObject(parent), m_simulator(std::move(simulator))
{
    // A null simulator is replaced by a default one, so m_simulator is never null afterwards.
    if (!m_simulator)
        m_simulator = std::make_unique<TilvaronSimulator>();
    m_elapsed.start();
    // The simulator's clock is milliseconds since construction.
    m_simulator->setClock([this] { return m_elapsed.elapsed(); });
    m_thread.setObjectName(QStringLiteral("tilvaron-sim pty"));
}

PtyServer::~PtyServer()
{
    if (m_link) {
        // shutdown runs on the serving thread, where the notifiers live, and this call blocks
        // until it is done. The link is deleted only after the thread has stopped.
        QMetaObject::invokeMethod(m_link, [this] { m_link->shutdown(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        delete m_link;
    }
}

bool PtyServer::start()
{
    if (m_link) {
        m_error = QStringLiteral("already started");
        return false;
    }
    // On any failure below, the descriptors close as they go out of scope and m_link stays null,
    // so start may be called again.
    PseudoTerminal terminal;
    if (!terminal.isOpen()) {
        m_error = terminal.errorString();
        return false;
    }
    const QByteArray name = terminal.terminalPath().toLocal8Bit();
    UniqueFd master = terminal.takeMaster();
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    UniqueFd slave(::open(name.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.isValid()) {
        m_error = systemError("open slave");
        return false;
    }
    // Raw, so that every byte passes untouched (no echo, no line editing, no CR/LF mapping).
    termios tio{};
    if (::tcgetattr(slave.get(), &tio) != 0) {
        m_error = systemError("tcgetattr");
        return false;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(slave.get(), TCSANOW, &tio) != 0) {
        m_error = systemError("tcsetattr");
        return false;
    }
    // A non-blocking master lets readMaster and flush stop at EAGAIN instead of blocking the
    // serving thread.
    const int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        m_error = systemError("fcntl");
        return false;
    }

    m_slavePath = terminal.terminalPath();
    m_link = new PtyLink(this, std::move(master), std::move(slave));
    m_link->moveToThread(&m_thread);
    connect(&m_thread, &QThread::started, m_link, [this] { m_link->begin(); });
    m_plugged = true;
    m_thread.start();
    return true;
}

void PtyServer::unplug()
{
    if (!m_link)
        return;
    // A blocking queued call into the serving thread from that same thread would deadlock, so
    // closeLink is called directly.
    if (QThread::currentThread() == &m_thread)
        m_link->closeLink();
    else
        QMetaObject::invokeMethod(m_link, [this] { m_link->closeLink(); }, Qt::BlockingQueuedConnection);
}

void PtyServer::injectBytes(const QByteArray &bytes)
{
    // Not blocking. The copied bytes are due at once but still go out after any reply already
    // queued.
    if (m_link)
        QMetaObject::invokeMethod(m_link, [this, bytes] { m_link->enqueue(bytes, 0, false); });
}

} // namespace tilvaronsim
