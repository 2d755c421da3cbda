/*
 * Opens pseudo-terminals one after another until the serial port would not refuse one for its lock
 * file. Each refused terminal is held open so the next open gets a new number. Lock files are
 * looked for in a fixed list of directories plus the temporary directory.
 */
#include "pseudoterminal.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <vector>

namespace tilvaronsim {

using corvasel::UniqueFd;

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

QStringList serialPortLockFiles(const QString &terminalPath)
{
    QString name = terminalPath;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    // For example, /dev/pts/5 loses its /dev/ prefix and its slash becomes an underscore:
    // LCK..pts_5.
    name = QStringLiteral("LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList files;
    for (const QString &dir : {QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
                               QStringLiteral("/var/spool/uucp"), QDir::tempPath()})
        files.append(dir + QLatin1Char('/') + name);
    return files;
}

bool serialPortLockRefuses(const QString &terminalPath)
{
    const QStringList files = serialPortLockFiles(terminalPath);
    return std::any_of(files.begin(), files.end(), [](const QString &file) {
        if (!QFileInfo::exists(file))
            return false;
        // Taking the lock clears a stale one where that is allowed; it is let go again at once.
        // A directory this user may not write to refuses with another error, and the serial
        // port does not lock there.
        QLockFile lock(file);
        // tryLock(0) does not wait. Only LockFailedError counts as a refusal, and a lock taken
        // here is let go when lock goes out of scope.
        return !lock.tryLock(0) && lock.error() == QLockFile::LockFailedError;
    });
}

PseudoTerminal::PseudoTerminal()
{
    std::vector<UniqueFd> passedOver;
    for (;;) {
        UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master.isValid()) {
            m_error = systemError("posix_openpt");
            return;
        }
        if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
            m_error = systemError("grantpt/unlockpt");
            return;
        }
        char name[128];
        if (::ptsname_r(master.get(), name, sizeof name) != 0) {
            m_error = systemError("ptsname");
            return;
        }
        const QString path = QString::fromLocal8Bit(name);
        // After kMaxPassedOver refusals the current terminal is taken anyway. Every passed-over
        // master closes when passedOver goes out of scope on return.
        if (int(passedOver.size()) == kMaxPassedOver || !serialPortLockRefuses(path)) {
            m_master = std::move(master);
            m_terminalPath = path;
            return;
        }
        passedOver.push_back(std::move(master));
    }
}

} // namespace tilvaronsim
