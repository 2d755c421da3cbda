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
    rxBuffer.append(serialPort->readAll());
    qDebug() << "Received" << rxBuffer.size() << "bytes";
    consumeFrames();
}

void DeviceComm::consumeFrames()
{
    while (rxBuffer.size() >= tilvaron::kHeaderSize) {
        const int length = tilvaron::readU16(rxBuffer.constData() + 2);
        if (rxBuffer.size() < length)
            break; // incomplete frame
        if (length < tilvaron::kHeaderSize)
            break; // shorter than its own header: malformed
        onDataReceived(true);
    }

    if (rxBuffer.isEmpty())
        return;
    qDebug() << "Received malformed data" << rxBuffer;
    rxBuffer.clear();
}

void DeviceComm::onWriteData(QByteArray data)
{
    if (!serialPort->isOpen())
        return;
    if (serialPort->bytesAvailable() > 0)
        qDebug() << "Nepřečtená data!" << serialPort->bytesAvailable();
    serialPort->write(data);
}
