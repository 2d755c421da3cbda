#pragma once

#include "tilvaroncomm.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <cstdio>
#include <cstdlib>

// Ends the run with the input kept by libFuzzer, saying which invariant broke.
#define FUZZ_CHECK(condition)                                                                         \
    do {                                                                                              \
        if (!(condition)) {                                                                           \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);        \
            std::abort();                                                                             \
        }                                                                                             \
    } while (false)

// One link for the whole fuzzing run, never destroyed. Its worker is stopped at once: it stays
// alive and drops every task queued later unrun, so a '^' wait neither runs nor stays behind.
// Frames to the device are not written (nothing would deliver the queued write); the targets
// record them through a direct connection.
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

    // Waits until the stopping worker has dropped what was queued.
    void settleWorker()
    {
        while (taskWorker.waitingCount() > 0)
            QThread::yieldCurrentThread();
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
        taskWorker.stop();
        taskWorker.wait();
        // Started again while stopping: it now drops each task as it is queued.
        taskWorker.start();
    }
};
