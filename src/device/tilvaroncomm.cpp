#include "tilvaroncomm.h"

#include "tilvaronevents.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSerialPort>

namespace {
// How long the shutdown waits for the link in one go before it looks at the worker again.
constexpr int kShutdownSliceMs = 20;
}

TilvaronComm::TilvaronComm(QWidget *window)
    : DeviceComm(window)
    , taskWorker(this)
{
    connect(&taskWorker, qOverload<std::type_index, bool>(&TaskWorker::taskStatusChanged),
            this, qOverload<std::type_index, bool>(&TilvaronComm::onTaskStatusChanged));
    connect(&taskWorker, qOverload<std::type_index, const std::exception &>(&TaskWorker::taskStatusChanged),
            this, qOverload<std::type_index, const std::exception &>(&TilvaronComm::onTaskStatusChanged));
    taskWorker.start(QThread::InheritPriority);
}

void TilvaronComm::shutDown()
{
    taskWorker.stop();
    // This thread writes the frames and reads the replies: keep doing so for this object only
    // (the window may be half gone) until the running task has finished.
    while (!taskWorker.wait(0)) {
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        const QSerialPort::SerialPortError error = serialPort->error();
        const bool linkUp = serialPort->isOpen() && error != QSerialPort::ResourceError && error != QSerialPort::ReadError;
        if (!linkUp) {
            if (!taskWorker.isDeviceGone())
                taskWorker.setDeviceGone(true);
            taskWorker.wait(kShutdownSliceMs);
            continue;
        }
        if (serialPort->bytesToWrite() > 0)
            serialPort->waitForBytesWritten(kShutdownSliceMs);
        else
            serialPort->waitForReadyRead(kShutdownSliceMs);
    }
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

TilvaronComm::~TilvaronComm()
{
    // Every queued task still holds its permit, so the worker finishes them all before the
    // extra permit finds the list empty.
    taskWorker.wake();
    taskWorker.wait();
}

void TilvaronComm::onConnected(bool opened, const QString &portName)
{
    if (opened) {
        taskWorker.setDeviceGone(false);
        postEvent(TilvaronConnection(1, tr("Tilvaron connected to %1.").arg(portName), QString(), QString()));
        sendSimpleCommand(tilvaron::kCmdVersion);
    } else {
        postEvent(TilvaronConnection(0, tr("Tilvaron connected to %1, but failed to open port.").arg(portName),
                                     QString(), QString()));
    }
}

void TilvaronComm::onDisconnected()
{
    // Nothing will answer any more: the queued and the running tasks end at once.
    taskWorker.setDeviceGone(true);
    postEvent(TilvaronConnection(-1, tr("Tilvaron disconnected."), QString(), QString()));
}

void TilvaronComm::onDfuProgress(const QString &desc, qulonglong curr, qulonglong max) const
{
    postEvent(TilvaronUpdateFw(desc, curr, max));
}

void TilvaronComm::onDfuFinished(int result, const QString &message) const
{
    if (result == 0) {
        const QString none;
        postEvent(TilvaronUpdateFw(none, 0, 0, false, true));
        return;
    }
    // The engine's message stays as it is: it names the device's own states and requests.
    const QString text = message.isEmpty()
                             ? tr("Firmware update failed (error %1).").arg(result)
                             : tr("Firmware update failed (error %1): %2").arg(QString::number(result), message);
    postEvent(TilvaronUpdateFw(text, 0, 0, true));
}

void TilvaronComm::onTaskStatusChanged(std::type_index taskTypeIndex, bool isRunning)
{
    postEvent(TilvaronTaskStatus(isRunning, taskTypeIndex));
}

void TilvaronComm::onTaskStatusChanged(std::type_index taskTypeIndex, const std::exception &e)
{
    postEvent(TilvaronTaskException(e, taskTypeIndex));
}
