#pragma once

#include "dccaddress.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <variant>

class TaskWorker;

// What DccTask::step tells its caller.
enum StepResult : int {
    WaitForResponse = 1, // a packet asking for an acknowledgement went out: wait, onResponse, step again
    StepAgain = 2,
    Done = 3,
    Succeeded = 4,
    Failed = 5,
};

using TaskResult = std::variant<std::monostate, bool, quint8, int, DccAddress>;

// What a queued task is for. The periodic ticks hold back while the user's own work is queued.
enum class TaskKind {
    Traffic,  // periodic traffic and short commands
    UserWork, // work the user asked for: formation write, CV read, text-ID write
    ScanRead, // the firmware-version and text-ID reads of a coach a scan has just found
    IdReset,  // clears every coach's consist ID: a new scan begins
};

// How long a task waits for the device's reply to one packet.
constexpr std::chrono::milliseconds kResponseTimeout{2000};

// Base of every piece of programming work. A task is either queued on the worker (it then
// belongs to the worker) or built as a local object by another task and run nested through
// execute(), in which case its exceptions pass to the outer task.
//
// Concrete tasks override step() or execute(): the two defaults call each other.
class DccTask
{
public:
    explicit DccTask(int priority = 0) : priority(priority) {}
    virtual ~DccTask() = default;

    DccTask(const DccTask &) = delete;
    DccTask &operator=(const DccTask &) = delete;

    // One step of the task; returns a StepResult.
    virtual int step(TaskWorker *worker, bool postEvents);
    // Runs the task to its end; throws a task exception on failure.
    virtual TaskResult execute(TaskWorker *worker, bool postEvents);
    // The outcome of the response to the last WaitForResponse step.
    virtual void onResponse(bool ack);
    // Whether this task, queued, would do what other does: a periodic request is not queued
    // again while an equal one still waits.
    virtual bool isSameRequest(const DccTask &other) const;
    // Whether the task only reads from the device: at a shutdown it then ends at its next wait,
    // since stopping it halfway changes nothing. Others run to their end.
    virtual bool onlyReads() const { return false; }
    // The consist ID of the coach the task is about; 0 for none or the locomotive.
    virtual int coach() const { return 0; }
    // Whether the task only reads from coaches addressed by their consist IDs: after a reset of
    // the IDs it would ask no coach, or one that has taken the ID since.
    virtual bool readsByConsistId() const { return false; }

    int id = 0;       // set when queued; 0 for nested tasks
    int priority = 0; // a higher value overtakes a lower one at its next packet
    int retries = 3;  // attempts left
    bool acked = false;
    TaskResult result;
    TaskKind kind = TaskKind::Traffic; // set by the request that queues the task
    // Set by the worker when a queued task begins; read by other threads asking about the queue.
    std::atomic<bool> started{false};
    // Set by the worker while the task runs, once what it does has lost its meaning: it then ends
    // at its next packet or wait. Worker thread only.
    bool cancelled = false;

protected:
    // For isSameRequest: other is a Task with the same key.
    template <class Task, class Key>
    static bool sameKey(const Task &self, const DccTask &other, Key Task::*key)
    {
        const auto *task = dynamic_cast<const Task *>(&other);
        return task && task->*key == self.*key;
    }
};

// For the requests that queue a task: sets what it is for.
inline DccTask *withKind(TaskKind kind, DccTask *task)
{
    task->kind = kind;
    return task;
}
