#pragma once

#include "uniquefd.h"

#include <QString>
#include <QStringList>

namespace tilvaronsim {

// The master side of a new pseudo-terminal whose terminal the serial port will open.
//
// The serial port refuses a terminal whose lock file it cannot take, and a new pseudo-terminal
// gets the lowest free number: the number a process has just let go while it still holds the
// lock (or has ended and not yet been reaped), or the one whose lock another user's process left
// behind, which this user may not remove. Such terminals are passed over, held open until a free
// one is found so that the same numbers do not come back; a lock whose owner has gone is cleared
// on the way where this user may remove it. Past kMaxPassedOver the next terminal is taken
// whatever its lock says.
//
//     PseudoTerminal terminal;
//     if (!terminal.isOpen())
//         qWarning() << terminal.errorString();
//     QSerialPort port(terminal.terminalPath());
class PseudoTerminal
{
public:
    static constexpr int kMaxPassedOver = 16;

    // Opens one (non-blocking only where the caller sets it); isOpen() false and errorString()
    // on failure.
    PseudoTerminal();

    bool isOpen() const { return m_master.isValid(); }
    int master() const { return m_master.get(); }
    // The terminal's path, e.g. /dev/pts/7; it stays named after the master has closed.
    QString terminalPath() const { return m_terminalPath; }
    QString errorString() const { return m_error; }

    // Hands over the master side; the terminal goes when its last descriptor is closed.
    corvasel::UniqueFd takeMaster() { return std::move(m_master); }
    void close() { m_master.reset(); }

private:
    corvasel::UniqueFd m_master;
    QString m_terminalPath;
    QString m_error;
};

// Where the serial port may keep its lock on a terminal ("/dev/pts/5": ".../LCK..pts_5"), one
// path per lock directory it may use.
QStringList serialPortLockFiles(const QString &terminalPath);

// Whether the serial port would refuse the terminal for a lock file it cannot take, asked as it
// asks: a lock that a running process holds, or one left by a process that has gone which this
// user may not remove. A lock left by a process that has gone is removed on the way where this
// user may, so that it does not stand in the way again.
bool serialPortLockRefuses(const QString &terminalPath);

} // namespace tilvaronsim
