#pragma once

#include "pseudoterminal.h"

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// A raw pseudo-terminal whose slave side a QSerialPort opens; the test writes and reads the master.
class PtyPair
{
public:
    PtyPair()
    {
        if (!m_terminal.isOpen())
            return;
        termios tio{};
        if (tcgetattr(m_terminal.master(), &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(m_terminal.master(), TCSANOW, &tio);
        }
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return m_terminal.isOpen(); }
    QString slavePath() const { return m_terminal.terminalPath(); }
    QString errorString() const { return m_terminal.errorString(); }

    bool write(const QByteArray &bytes) const
    {
        return ::write(m_terminal.master(), bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Whatever the slave side has written so far (non-blocking).
    QByteArray readAvailable() const
    {
        QByteArray all;
        const int master = m_terminal.master();
        const int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        char chunk[256];
        for (ssize_t n; (n = ::read(master, chunk, sizeof chunk)) > 0;)
            all.append(chunk, n);
        fcntl(master, F_SETFL, flags);
        return all;
    }

    // The slave side sees a hang-up; the path stays known.
    void closeMaster() { m_terminal.close(); }

private:
    tilvaronsim::PseudoTerminal m_terminal;
};
