/*
 * Stands in for the programming device: onFrame runs on whichever thread emits a frame, records
 * the decoded frame, takes an answer from the acknowledgement queue or a script and passes it to
 * the task worker. onPause notes how many frames came before each worker pause so timeline() can
 * put frames and pauses back in order. One mutex guards every list, queue, script and counter, and
 * it is never held while a script runs or an answer is delivered.
 */
#include "scriptedresponder.h"

#include "tilvaroncomm.h"

#include <QThread>

ScriptedResponder::ScriptedResponder(TilvaronComm &comm)
    : comm(comm)
{
    connect(&comm, &DeviceComm::writeDataRequest, this, &ScriptedResponder::onFrame, Qt::DirectConnection);
    connect(&comm.taskWorker, &TaskWorker::pauseStarted, this, &ScriptedResponder::onPause, Qt::DirectConnection);
}

AckRecord ScriptedResponder::ack(quint8 status, qint16 data)
{
    AckRecord r;
    r.status = status;
    r.data = data;
    // A status 0 record keeps AckRecord's default current and timing; any other status gets a 60
    // mA pulse from 350 to 6300 µs.
    if (status != 0) {
        r.currentMa = 60;
        r.ackStartUs = 350;
        r.ackEndUs = 6300;
    }
    return r;
}

void ScriptedResponder::queueAcks(std::initializer_list<quint8> statuses)
{
    QMutexLocker locker(&mutex);
    for (quint8 s : statuses)
        ackQueue.push_back(ack(s));
}

void ScriptedResponder::queueAck(const AckRecord &record)
{
    QMutexLocker locker(&mutex);
    ackQueue.push_back(record);
}

void ScriptedResponder::queueNoAnswer(int count)
{
    QMutexLocker locker(&mutex);
    for (int i = 0; i < count; ++i)
        ackQueue.push_back(std::nullopt);
}

void ScriptedResponder::setAckScript(AckScript script)
{
    QMutexLocker locker(&mutex);
    ackScript = std::move(script);
}

void ScriptedResponder::setModuleScript(ModuleScript script)
{
    QMutexLocker locker(&mutex);
    moduleScript = std::move(script);
}

void ScriptedResponder::onFrame(const QByteArray &raw)
{
    SentFrame frame = decodeSentFrame(raw);
    // True only when emitted on the worker thread itself, which tells packets sent by tasks from
    // frames written elsewhere.
    frame.fromWorker = QThread::currentThread() == &comm.taskWorker;

    std::optional<AckRecord> ackAnswer;
    std::optional<ModuleComRecord> moduleAnswer;
    AckScript script;
    ModuleScript mscript;
    bool fromQueue = false;
    {
        QMutexLocker locker(&mutex);
        recorded.append(frame);
        frameArrived.wakeAll();
        // One queue entry is used per AckDetect frame; a queued nullopt still counts as taken, so
        // it keeps the script from answering that frame.
        if (frame.isAckDetect() && !ackQueue.empty()) {
            ackAnswer = ackQueue.front();
            ackQueue.pop_front();
            fromQueue = true;
        }
        // Scripts are copied under the lock so that a concurrent setAckScript cannot replace them
        // during the call.
        script = ackScript;
        mscript = moduleScript;
    }

    // Scripts run unlocked so that they may call back into the responder.
    if (frame.isAckDetect() && !fromQueue && script)
        ackAnswer = script(frame);
    if (frame.isModuleQuery() && mscript)
        moduleAnswer = mscript(frame);

    if (ackAnswer || moduleAnswer) {
        QMutexLocker locker(&mutex);
        ++answered;
    }
    // Answers are delivered after the lock is released, so the worker's handlers may call back
    // into the responder.
    if (ackAnswer)
        comm.taskWorker.onAckRecord(*ackAnswer);
    if (moduleAnswer)
        comm.taskWorker.onModuleRecord(*moduleAnswer);
}

void ScriptedResponder::onPause(int ms)
{
    QMutexLocker locker(&mutex);
    // framesBefore is the number of frames recorded when the pause began, so timeline lists the
    // pause before the next frame.
    pauses.append({recorded.size(), ms});
}

QList<SentFrame> ScriptedResponder::frames() const
{
    QMutexLocker locker(&mutex);
    return recorded;
}

QList<SentFrame> ScriptedResponder::packets() const
{
    QMutexLocker locker(&mutex);
    QList<SentFrame> result;
    for (const SentFrame &f : recorded)
        if (f.isPacket)
            result.append(f);
    return result;
}

QStringList ScriptedResponder::describeFrames() const
{
    QStringList result;
    // frames() takes the lock itself; locking here too would deadlock on the non-recursive mutex.
    for (const SentFrame &f : frames())
        result.append(f.describe());
    return result;
}

QStringList ScriptedResponder::timeline() const
{
    QMutexLocker locker(&mutex);
    QStringList result;
    auto pause = pauses.cbegin();
    // The loop runs to i equal to the frame count so that pauses after the last frame are listed
    // too: frames A and B with pauses at 1 and 2 give A, pause, B, pause.
    for (qsizetype i = 0; i <= recorded.size(); ++i) {
        for (; pause != pauses.cend() && pause->framesBefore == i; ++pause)
            result.append(QStringLiteral("pause %1").arg(pause->ms));
        if (i < recorded.size())
            result.append(recorded.at(i).describe());
    }
    return result;
}

int ScriptedResponder::frameCount() const
{
    QMutexLocker locker(&mutex);
    return int(recorded.size());
}

int ScriptedResponder::ackDetectCount() const
{
    QMutexLocker locker(&mutex);
    int n = 0;
    for (const SentFrame &f : recorded)
        n += f.isAckDetect() ? 1 : 0;
    return n;
}

int ScriptedResponder::answeredCount() const
{
    QMutexLocker locker(&mutex);
    return answered;
}

bool ScriptedResponder::waitForFrames(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&mutex);
    while (recorded.size() < n) {
        // On time-out the count is checked once more, so frames that arrived just as the deadline
        // passed still count.
        if (!frameArrived.wait(&mutex, deadline))
            return recorded.size() >= n;
    }
    return true;
}

void ScriptedResponder::clearFrames()
{
    QMutexLocker locker(&mutex);
    recorded.clear();
    pauses.clear();
    // answered is reset with the frames, so answeredCount counts only frames recorded since this
    // call.
    answered = 0;
}
