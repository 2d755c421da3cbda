#include "tilvaroncomm.h"

#include "tilvaronevents.h"

#include <QDebug>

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
        postEvent(TilvaronConnection(1, tr("Tilvaron connected to %1.").arg(portName), QString(), QString()));
        sendSimpleCommand(tilvaron::kCmdVersion);
    } else {
        postEvent(TilvaronConnection(0, tr("Tilvaron connected to %1, but failed to open port.").arg(portName),
                                     QString(), QString()));
    }
}

void TilvaronComm::onDisconnected()
{
    postEvent(TilvaronConnection(-1, tr("Tilvaron disconnected."), QString(), QString()));
}

void TilvaronComm::onDfuProgress(const QString &desc, qulonglong curr, qulonglong max) const
{
    postEvent(TilvaronUpdateFw(desc, curr, max));
}

void TilvaronComm::onTaskStatusChanged(std::type_index taskTypeIndex, bool isRunning)
{
    postEvent(TilvaronTaskStatus(isRunning, taskTypeIndex));
}

void TilvaronComm::onTaskStatusChanged(std::type_index taskTypeIndex, const std::exception &e)
{
    postEvent(TilvaronTaskException(e, taskTypeIndex));
}
