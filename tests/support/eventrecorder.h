#pragma once

#include "tilvaronevent.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>
#include <QWaitCondition>

#include <functional>
#include <optional>
#include <typeindex>

class TilvaronComm;

// Records what a TilvaronComm reports, for tests:
//   - every event of DeviceComm::signalEvent (direct connection: events posted on the worker are
//     recorded on the worker thread, at the moment they are posted);
//   - the task engine's status signals, taken straight from TaskWorker on the worker thread, so
//     that a failure keeps the exception's real type (the TilvaronTaskException event only holds
//     a reference to a sliced copy that dies with its slot: do not read `e` of a recorded one).
//
// The waits spin the calling thread's event loop, so that events posted through queued
// connections to the test thread (task status, task exception) arrive while waiting. Every wait
// has a time limit and returns false when it runs out. All members are safe from any thread.
//
// Lifetime: as for ScriptedResponder, destroy the TilvaronComm first.
class EventRecorder : public QObject
{
public:
    struct TaskRecord {
        enum Kind { Started, Failed, Ended };
        std::type_index task;
        Kind kind;
        std::optional<std::type_index> exception; // set for Failed
    };

    explicit EventRecorder(TilvaronComm &comm);

    QList<QSharedPointer<TilvaronEvent>> events() const;

    template<class E>
    QList<QSharedPointer<E>> eventsOf() const
    {
        QList<QSharedPointer<E>> result;
        for (const auto &e : events())
            if (auto typed = e.template dynamicCast<E>())
                result.append(typed);
        return result;
    }

    template<class E>
    int count() const
    {
        return int(eventsOf<E>().size());
    }

    // Waits until at least n events of type E have been recorded.
    template<class E>
    bool waitFor(int n, int timeoutMs)
    {
        return waitUntil([&] { return count<E>() >= n; }, timeoutMs);
    }

    // Texts of the TilvaronTextMessage events, optionally only those of one level, in order.
    QStringList traces(int level = -1) const;

    QList<TaskRecord> taskRecords() const;
    // Number of queued tasks (of the given type, or any) that have ended.
    int taskEnds(std::optional<std::type_index> type = std::nullopt) const;
    bool waitForTaskEnds(int n, int timeoutMs, std::optional<std::type_index> type = std::nullopt);
    // Exception type of the first failure of a task of this type, if any.
    std::optional<std::type_index> failureOf(std::type_index task) const;

    // Waits for an arbitrary condition over the recorder's (or anyone's) state.
    bool waitUntil(const std::function<bool()> &condition, int timeoutMs);

    void clear();

private:
    // Any thread: wakes the event loop of the thread that waits in waitUntil.
    void wakeWaiter();

    mutable QMutex mutex; // guards recorded and tasks
    QWaitCondition changed;
    QList<QSharedPointer<TilvaronEvent>> recorded;
    QList<TaskRecord> tasks;
};
