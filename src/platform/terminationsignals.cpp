#include "terminationsignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// The handler's only state: where it writes. A lock-free atomic may be read in a handler.
std::atomic<int> handlerFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full socket already holds signals that the notifier has yet to read: nothing is lost
    // that matters.
    [[maybe_unused]] const ssize_t written = ::write(handlerFd.load(), &number, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    Q_ASSERT_X(handlerFd.load() < 0, "TerminationSignals", "one object at a time");
    int ends[2] = {-1, -1};
    // Close-on-exec: a program started from here (the simulator) must not hold the pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        qWarning() << "Terminating signals end the program at once:" << std::strerror(errno);
        return;
    }
    m_writeEnd.reset(ends[0]);
    m_readEnd.reset(ends[1]);
    handlerFd = m_writeEnd.get();

    m_notifier = new QSocketNotifier(m_readEnd.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);

    struct sigaction action {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kSignals)
        sigaddset(&action.sa_mask, signalNumber);
    // Interrupted system calls of the other threads go on as if nothing had happened.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        Previous &previous = m_previous[i];
        if (::sigaction(kSignals[i], nullptr, &previous.action) != 0 || previous.action.sa_handler == SIG_IGN)
            continue;
        previous.replaced = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

TerminationSignals::~TerminationSignals()
{
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (m_previous[i].replaced)
            ::sigaction(kSignals[i], &m_previous[i].action, nullptr);
    }
    handlerFd = -1;
}

void TerminationSignals::readSignals()
{
    unsigned char numbers[16];
    for (;;) {
        const ssize_t count = ::read(m_readEnd.get(), numbers, sizeof numbers);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            emit received(int(numbers[i]));
    }
}

} // namespace platform
