#pragma once

#include "dcctask.h"

#include <functional>
#include <optional>
#include <typeindex>

class TilvaronComm;

// How a body run on the task worker ended.
struct WorkerOutcome {
    bool finished = false;                    // false: the time limit ran out first
    TaskResult result;                        // the body's value when it returned
    std::optional<std::type_index> exception; // dynamic type of what it threw, if anything

    template<class E>
    bool threw() const { return exception && *exception == std::type_index(typeid(E)); }
};

// Queues a task (priority 0 unless given) whose execute runs body on the worker thread, catches
// any std::exception by its real type, and waits at most timeoutMs for it. This is how a test
// runs nested tasks, or TilvaronComm::runTextCommand, where the system runs them: on the worker.
// The calling thread's event loop keeps running while it waits, so a comm with an open port
// still writes its frames and receives its replies.
//
//   auto out = runOnWorker(comm, [](TaskWorker *w) {
//       return DccTaskReadCvInServiceMode(28).execute(w, false);
//   }, 5000);
//
// After a time-out the body may still run; its state is shared, so that is safe, but the comm's
// destructor will wait for it.
WorkerOutcome runOnWorker(TilvaronComm &comm, std::function<TaskResult(TaskWorker *)> body,
                          int timeoutMs, int priority = 0);
