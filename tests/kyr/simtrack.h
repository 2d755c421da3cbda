#pragma once

#include "scriptedresponder.h"
#include "taskbench.h"
#include "sentframe.h"
#include "tilvaroncomm.h"
#include "tilvaronsimulator.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>

#include <functional>
#include <optional>

// The in-process simulated device and train behind a ScriptedResponder: every frame the system
// emits reaches the simulator as its wire bytes, and the simulator's 'a' reply to an AckDetect
// frame becomes the answer. Queued answers of the responder still win over the simulator.
//
// Lifetime: destroy the TilvaronComm first (its worker calls into this object).
class SimTrack : public QObject
{
public:
    SimTrack(TilvaronComm &comm, ScriptedResponder &responder, int coachCount) : sim(coachCount)
    {
        // Frames other than AckDetect get no answer but change the decoders (byte writes).
        connect(&comm, &DeviceComm::writeDataRequest, this, [this](const QByteArray &raw) {
            const SentFrame frame = decodeSentFrame(raw);
            if (frame.isAckDetect())
                return;
            QMutexLocker locker(&mutex);
            if (beforeFrame)
                beforeFrame(sim, frame);
            sim.receive(raw);
        }, Qt::DirectConnection);
        responder.setAckScript([this](const SentFrame &frame) { return answer(frame); });
    }

    // Runs f on the simulator, serialised against the worker.
    template<typename F>
    decltype(auto) with(F &&f)
    {
        QMutexLocker locker(&mutex);
        return f(sim);
    }

    // Called on the worker with each frame before the simulator sees it, e.g. to switch a fault
    // on in the middle of a task. Set it before any task runs.
    std::function<void(tilvaronsim::TilvaronSimulator &, const SentFrame &)> beforeFrame;

    QByteArray coachCvs(int position)
    {
        return with([&](tilvaronsim::TilvaronSimulator &s) { return s.train().coach(position).memory().cv(); });
    }

private:
    std::optional<AckRecord> answer(const SentFrame &frame)
    {
        QByteArray out;
        {
            QMutexLocker locker(&mutex);
            if (beforeFrame)
                beforeFrame(sim, frame);
            for (const tilvaronsim::Transmission &t : sim.receive(frame.raw))
                out.append(t.bytes);
        }
        // The reply is one 16-byte 'a' frame, possibly behind injected noise.
        const qsizetype at = out.indexOf(QByteArray::fromHex("61001000"));
        if (at < 0 || out.size() - at < 16)
            return std::nullopt;
        return AckRecord::fromBytes(out.constData() + at + 4);
    }

    QMutex mutex; //!< Protects sim against the worker thread
    tilvaronsim::TilvaronSimulator sim;
};

// A TaskBench whose responder answers from an in-process simulator, torn down in the safe
// order: the comm (and its worker) first, then the simulator.
struct SimBench : TaskBench {
    explicit SimBench(int coachCount) : track(*comm, responder, coachCount) {}
    ~SimBench() { comm.reset(); }

    SimTrack track;
};
