#pragma once

#include "uniquefd.h"

#include <QObject>

#include <array>
#include <csignal>

class QSocketNotifier;

namespace platform {

// Turns SIGTERM, SIGINT and SIGHUP into the Qt signal `received`, delivered by the event loop of
// the thread that made the object, so that the program can end as it does when the user closes
// it. The handler only writes the signal's number into a socket pair that a notifier reads.
// A signal that was ignored when the object was made (nohup) stays ignored. One object at a
// time; it puts the previous handlers back when it goes.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the socket pair could not be made (with a warning): the signals then keep
    // their previous action.
    bool isActive() const { return m_notifier != nullptr; }

signals:
    // Once per signal that arrived.
    void received(int signalNumber);

private:
    void readSignals();

    corvasel::UniqueFd m_readEnd;
    corvasel::UniqueFd m_writeEnd;
    QSocketNotifier *m_notifier = nullptr;
    // The previous action of each signal, and whether this object replaced it.
    struct Previous {
        struct sigaction action {};
        bool replaced = false;
    };
    std::array<Previous, 3> m_previous;
};

} // namespace platform
