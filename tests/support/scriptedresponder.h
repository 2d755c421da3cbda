#pragma once

#include "sentframe.h"
#include "tilvaronprotocol.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <optional>

class TilvaronComm;

// An in-process stand-in for the programming device, for task tests.
//
// It listens to DeviceComm::writeDataRequest of one TilvaronComm with a direct connection, so
// it sees every frame on the thread that emits it (the task worker for packets), records and
// decodes it, and answers right there:
//   - an AckDetect ('a') frame gets an AckRecord through TaskWorker::onAckRecord,
//   - a ModuleQuery ('m') frame gets a ModuleComRecord through TaskWorker::onModuleRecord,
//   - other frames get nothing.
// It also hears the worker's pauses (TaskWorker::pauseStarted), so that a test can see what
// the link was given in order: frames and the pauses between them.
// The answer is released before sendPacket returns, i.e. after the interpreter has drained the
// response semaphore, so it counts for exactly this packet, as a real reply would.
//
// Where an AckDetect answer comes from, first match wins:
//   1. the queue (queueAcks / queueNoAnswer), one entry per AckDetect frame;
//   2. the script callback (setAckScript);
//   3. otherwise no answer, so the waiting task times out.
// ModuleQuery frames use setModuleScript only. std::nullopt from a script means "no answer".
//
// Record fields are filled as AckRecord has them; ack(status) builds a typical record.
//
// Lifetime: destroy the TilvaronComm (which joins its worker) before the responder, or make
// sure the worker is idle, since the answers run on the worker thread. All members are safe to
// call from any thread.
class ScriptedResponder : public QObject
{
public:
    using AckScript = std::function<std::optional<AckRecord>(const SentFrame &)>;
    using ModuleScript = std::function<std::optional<ModuleComRecord>(const SentFrame &)>;

    explicit ScriptedResponder(TilvaronComm &comm);

    // An acknowledgement record with this status; current 0 for status 0, else 60 mA.
    static AckRecord ack(quint8 status, qint16 data = 0);

    void queueAcks(std::initializer_list<quint8> statuses);
    void queueAck(const AckRecord &record);
    void queueNoAnswer(int count = 1);
    void setAckScript(AckScript script);
    void setModuleScript(ModuleScript script);

    // Every frame seen so far, in emission order.
    QList<SentFrame> frames() const;
    // Only packet frames ('c', 'f', 'a', 'm').
    QList<SentFrame> packets() const;
    // describe() of every frame.
    QStringList describeFrames() const;
    // describe() of every frame and "pause <ms>" for every pause of the worker, in order.
    QStringList timeline() const;
    int frameCount() const;
    int ackDetectCount() const;
    // Number of frames answered (acknowledgement or module record).
    int answeredCount() const;

    // Waits until at least n frames have been seen in total; false on time-out.
    bool waitForFrames(int n, int timeoutMs);

    // Forgets the recorded frames (the queue and scripts stay).
    void clearFrames();

private:
    void onFrame(const QByteArray &raw);
    void onPause(int ms);

    TilvaronComm &comm;
    mutable QMutex mutex; // guards everything below
    QWaitCondition frameArrived;
    QList<SentFrame> recorded;
    struct Pause {
        qsizetype framesBefore;
        int ms;
    };
    QList<Pause> pauses;
    std::deque<std::optional<AckRecord>> ackQueue;
    AckScript ackScript;
    ModuleScript moduleScript;
    int answered = 0;
};
