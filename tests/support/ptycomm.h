#pragma once

#include "tilvaroncomm.h"

#include <QDebug>
#include <QSerialPort>

#include <chrono>

// The device link opened on a given serial path (for example the simulator's pseudo-terminal,
// PtyServer::slavePath()), as the arrival handling would open the device's port. Frames are
// written and replies read on the thread that owns the comm, through its event loop: wait with
// EventRecorder or runOnWorker, which keep it running.
class PtyComm : public TilvaronComm
{
public:
    PtyComm() : TilvaronComm(nullptr) {}

    bool open(const QString &path)
    {
        serialPort->setPortName(path);
        if (!serialPort->open(QIODevice::ReadWrite)) {
            qWarning() << path << "not opened:" << serialPort->errorString();
            return false;
        }
        serialPort->setDataTerminalReady(true); // fails on a pty; the port stays open
        return true;
    }

    // How long a partial frame may wait for the rest of it.
    void setPartialFrameGap(std::chrono::milliseconds gap) { partialFrameTimer.setInterval(gap); }
};
