#include "devicecomm.h"

#include "dfudriverresources.h"
#include "tilvaronevent.h"
#include "tilvaronprotocol.h"

#include <QDebug>
#include <QSerialPort>
#include <QWidget>

DeviceComm::DeviceComm(QWidget *window)
    : QObject(window)
    , window(window)
    , serialPort(new QSerialPort(this))
{
    // Events posted on the worker thread reach the window through a queued connection.
    qRegisterMetaType<QSharedPointer<TilvaronEvent>>("QSharedPointer<TilvaronEvent>");
    initDfuDriverResources();

    serialPort->setBaudRate(QSerialPort::Baud9600, QSerialPort::AllDirections);
    serialPort->setDataBits(QSerialPort::Data8);
    serialPort->setParity(QSerialPort::NoParity);
    serialPort->setStopBits(QSerialPort::OneStop);
    serialPort->setFlowControl(QSerialPort::NoFlowControl);

    connect(serialPort, &QSerialPort::readyRead, this, &DeviceComm::readData);
    // Queued even on the GUI thread: a frame is written only once control is back in the
    // event loop, in the order the frames were emitted from either thread.
    connect(this, &DeviceComm::writeDataRequest, this, &DeviceComm::onWriteData, Qt::QueuedConnection);

    partialFrameTimer.setSingleShot(true);
    partialFrameTimer.setInterval(kPartialFrameGap);
    connect(&partialFrameTimer, &QTimer::timeout, this, &DeviceComm::dropPartialFrame);

    logSerialPorts();
}

DeviceComm::~DeviceComm()
{
    stopFirmwareDownload();
    if (serialPort->isOpen()) {
        // Fails on a pseudo-terminal; the close must happen all the same.
        serialPort->setDataTerminalReady(false);
        serialPort->close();
    }
    delete serialPort;
    serialPort = nullptr;

    releaseDeviceNotifications();
}

void DeviceComm::postEvent(const TilvaronEvent &event) const
{
    emit signalEvent(event.clone());
}

void DeviceComm::readData()
{
    appendReceived(serialPort->readAll());
}

void DeviceComm::appendReceived(const QByteArray &bytes)
{
    partialFrameTimer.stop();
    rxBuffer.append(bytes);
    qDebug() << "Received" << rxBuffer.size() << "bytes";
    consumeFrames();
}

void DeviceComm::consumeFrames()
{
    while (!rxBuffer.isEmpty()) {
        const tilvaron::FrameStart start = tilvaron::frameStart(rxBuffer.constData(), rxBuffer.size());
        if (start == tilvaron::FrameStart::Partial)
            break;
        if (start == tilvaron::FrameStart::Complete)
            onDataReceived(true);
        else
            skipToFrameStart(1);
    }

    if (rxBuffer.isEmpty())
        partialFrameTimer.stop();
    else
        partialFrameTimer.start();
}

void DeviceComm::dropPartialFrame()
{
    // A busy GUI thread can see the timer before bytes that arrived in time: those are read
    // first, and the gap starts again behind them.
    if (serialPort->isOpen() && serialPort->waitForReadyRead(0))
        return;
    // Its header was noise, or the rest of the frame got lost: try the bytes behind its start.
    skipToFrameStart(1);
    consumeFrames();
}

void DeviceComm::skipToFrameStart(qsizetype from)
{
    qsizetype at = from;
    while (at < rxBuffer.size()
           && tilvaron::frameStart(rxBuffer.constData() + at, rxBuffer.size() - at) == tilvaron::FrameStart::Impossible)
        ++at;
    qDebug() << "Received malformed data" << rxBuffer.left(at);
    rxBuffer.remove(0, at);
}

void DeviceComm::onWriteData(QByteArray data)
{
    if (!serialPort->isOpen())
        return;
    if (serialPort->bytesAvailable() > 0)
        qDebug() << "Nepřečtená data!" << serialPort->bytesAvailable();
    if (serialPort->write(data) == data.size())
        noteFrameWritten(data);
}
