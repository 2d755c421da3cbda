#include "ptyhangupwatcher.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>

namespace platform {

PtyHangupWatcher::PtyHangupWatcher(QObject *parent) : QObject(parent)
{
    // A poll timer rather than a read notifier: the terminal is readable whenever data waits,
    // and this watcher must not take that data.
    m_timer.setInterval(kPollInterval);
    connect(&m_timer, &QTimer::timeout, this, &PtyHangupWatcher::check);
}

bool PtyHangupWatcher::watch(const QString &terminalPath)
{
    stop();
    const QByteArray path = QFile::encodeName(terminalPath);
    corvasel::UniqueFd fd{::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    if (!fd.isValid() || !::isatty(fd.get())) {
        qWarning() << "Cannot watch" << terminalPath << ":"
                   << (fd.isValid() ? "not a terminal" : std::strerror(errno));
        return false;
    }
    m_fd = std::move(fd);
    m_timer.start();
    return true;
}

void PtyHangupWatcher::stop()
{
    m_timer.stop();
    m_fd.reset();
}

void PtyHangupWatcher::check()
{
    // With no events asked for, poll still reports a hang-up or an error.
    pollfd entry{m_fd.get(), 0, 0};
    if (::poll(&entry, 1, 0) <= 0 || (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
        return;
    stop();
    emit hungUp();
}

} // namespace platform
