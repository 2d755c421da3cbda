#pragma once

#include "eventrecorder.h"
#include "scriptedresponder.h"
#include "tilvaroncomm.h"

#include <memory>

// A TilvaronComm with no port, a responder and a recorder on it, torn down in the safe order:
// the comm (and with it the worker thread) goes first, so no answer or event runs into a
// destroyed helper.
//
//   TaskBench bench;
//   bench.responder.queueAcks({0, 2});
//   bench.comm->taskWorker.enqueue(new DccTaskWriteCv(2, 7));
//   QVERIFY(bench.recorder.waitForTaskEnds(1, 5000));
struct TaskBench {
    std::unique_ptr<TilvaronComm> comm = std::make_unique<TilvaronComm>(nullptr);
    ScriptedResponder responder{*comm};
    EventRecorder recorder{*comm};

    ~TaskBench() { comm.reset(); }
};
