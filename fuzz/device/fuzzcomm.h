#pragma once

#include "fuzzcheck.h"
#include "tasks/nmra/dcctaskwait.h"
#include "tilvaroncomm.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QSemaphore>


// One link for the whole fuzzing run, never destroyed. Its worker runs only what a target lets
// it run: a wait queued by a command is held (holdWorker) and looked at (takeQueuedWaits) before
// it runs as a wait of no time. Frames to the device are not written (nothing would deliver the queued write); the targets record them
// through a direct connection.
class FuzzComm : public TilvaronComm
{
public:
    static FuzzComm &instance()
    {
        static FuzzComm *comm = [] {
            // The build-time text of a version reply is read in UTC, as the oracle does.
            qputenv("TZ", "UTC");
            static int argc = 1;
            static char name[] = "fuzz";
            static char *argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
            // Debug lines are compiled out of the fuzz build; warnings are not wanted either.
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
            return new FuzzComm;
        }();
        return *comm;
    }

    // One receive notification, appended as the link appends a read.
    void receive(const QByteArray &bytes) { appendReceived(bytes); }

    // The device stays silent: the partial-frame timer, when it runs, fires.
    void silence()
    {
        if (!partialFrameTimer.isActive())
            return;
        partialFrameTimer.stop();
        QMetaObject::invokeMethod(&partialFrameTimer, "timeout", Qt::DirectConnection);
    }

    const QByteArray &buffered() const { return rxBuffer; }
    bool partialFrameTimerRuns() const { return partialFrameTimer.isActive(); }

    // Each frame handed to the decoder, as it stood at the front of the buffer.
    QList<QByteArray> decoded;

    // Holds the worker in a task of its own until takeQueuedWaits(), so that what a command
    // queues meanwhile stays in the list to be looked at.
    void holdWorker()
    {
        FUZZ_CHECK(!held);
        held = true;
        taskWorker.enqueue(new Gate(gate));
    }

    // The milliseconds of every wait task queued behind the gate, in queue order. They are made
    // waits of no time and the gate is opened: the worker runs through them and frees them, and
    // its status signals, queued to this thread, are delivered here, before the input ends.
    QList<int> takeQueuedWaits()
    {
        QList<int> waits;
        bool others = false;
        taskWorker.hasTask([&](const DccTask &task) {
            if (auto *wait = dynamic_cast<const DccTaskWait *>(&task)) {
                waits.append(wait->ms);
                // The worker is held in the gate in front of it until the release below.
                const_cast<DccTaskWait *>(wait)->ms = 0;
            } else if (!dynamic_cast<const Gate *>(&task)) {
                others = true;
            }
            return false;
        });
        FUZZ_CHECK(!others);
        if (held) {
            held = false;
            gate.release();
            while (taskWorker.hasTask([](const DccTask &) { return true; }))
                QThread::yieldCurrentThread();
            QCoreApplication::sendPostedEvents();
        }
        return waits;
    }

protected:
    // Exactly the frame's length must go, whatever the decoder does with it.
    void onDataReceived(bool complete) override
    {
        if (!complete) {
            TilvaronComm::onDataReceived(false);
            return;
        }
        FUZZ_CHECK(rxBuffer.size() >= tilvaron::kHeaderSize);
        const int length = tilvaron::readU16(rxBuffer.constData() + 2);
        FUZZ_CHECK(length >= tilvaron::kHeaderSize && length <= rxBuffer.size());
        decoded.append(rxBuffer.left(length));
        const qsizetype before = rxBuffer.size();
        TilvaronComm::onDataReceived(true);
        FUZZ_CHECK(rxBuffer.size() == before - length);
    }

private:
    FuzzComm() : TilvaronComm(nullptr)
    {
        disconnect(this, &DeviceComm::writeDataRequest, this, &DeviceComm::onWriteData);
    }

    // Blocks the worker until its semaphore is released.
    class Gate : public DccTask
    {
    public:
        explicit Gate(QSemaphore &open) : DccTask(0), open(open) {}
        TaskResult execute(TaskWorker *, bool) override
        {
            open.acquire();
            return {};
        }

    private:
        QSemaphore &open;
    };

    QSemaphore gate;
    bool held = false;
};
