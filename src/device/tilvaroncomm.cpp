#include "tilvaroncomm.h"

#include "tilvaronevents.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QSerialPort>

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

namespace {

bool isLinkLost(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
}

} // namespace

bool TilvaronComm::beginShutDown()
{
    taskWorker.stop();
    // Without a link nothing will answer: the running task's waits end at once.
    if (!serialPort->isOpen() || isLinkLost(serialPort->error()))
        taskWorker.setDeviceGone(true);
    if (!linkLossWatch) {
        linkLossWatch = connect(serialPort, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
            if (isLinkLost(error) && !taskWorker.isDeviceGone())
                taskWorker.setDeviceGone(true);
        });
    }
    return taskWorker.isRunning();
}

void TilvaronComm::shutDown()
{
    beginShutDown();
    if (QCoreApplication::instance() && QThread::currentThread() == thread()) {
        // This thread writes the frames and reads the replies: its event loop serves the link
        // until the worker has ended, so each frame goes out as soon as the worker emits it.
        QEventLoop loop;
        connect(&taskWorker, &QThread::finished, &loop, &QEventLoop::quit);
        // A worker that never started (its thread could not be made) never finishes either.
        if (taskWorker.isRunning())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    taskWorker.wait();
    // Nothing is left to be told that the link broke; the port's errors as it closes come
    // after this object's members have gone.
    disconnect(linkLossWatch);
    // The status signals of the last task.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

TilvaronComm::~TilvaronComm()
{
    // Whoever owns the link, it ends the same way: nothing new begins, the running task ends
    // as shutDown says.
    shutDown();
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
        postEvent(TilvaronUpdateFw(none, 0, 0, TilvaronUpdateFw::State::Succeeded));
        return;
    }
    // The engine's message stays as it is: it names the device's own states and requests.
    const QString text = message.isEmpty()
                             ? tr("Firmware update failed (error %1).").arg(result)
                             : tr("Firmware update failed (error %1): %2").arg(QString::number(result), message);
    postEvent(TilvaronUpdateFw(text, 0, 0, TilvaronUpdateFw::State::Failed));
}

void TilvaronComm::onTaskStatusChanged(std::type_index taskTypeIndex, bool isRunning)
{
    postEvent(TilvaronTaskStatus(isRunning, taskTypeIndex));
}

void TilvaronComm::onTaskStatusChanged(std::type_index taskTypeIndex, const std::exception &e)
{
    postEvent(TilvaronTaskException(e, taskTypeIndex));
}
