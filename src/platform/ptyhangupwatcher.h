#pragma once

#include "uniquefd.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace platform {

// Tells when the serving side of a pseudo-terminal closes. It holds the terminal open without
// reading from it, so the data stays for the port that the application opens.
class PtyHangupWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollInterval{50};

    explicit PtyHangupWatcher(QObject *parent = nullptr);

    // False (and a warning) when the terminal cannot be opened or is not a terminal.
    bool watch(const QString &terminalPath);
    void stop();
    bool isWatching() const { return m_fd.isValid(); }

signals:
    // Once per watch, after which the watcher has stopped.
    void hungUp();

private:
    void check();

    corvasel::UniqueFd m_fd;
    QTimer m_timer;
};

} // namespace platform
