#pragma once

#include "platform/platformtypes.h"

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class QSerialPort;
class QWidget;
class TilvaronEvent;

// The device link: owns the programming device's serial port, splits what it receives into
// frames, writes the frames the protocol layer produces and posts device events. What a frame
// means is left to the concrete link.
class DeviceComm : public QObject
{
    Q_OBJECT

public:
    explicit DeviceComm(QWidget *window);
    ~DeviceComm() override;

    // Any thread: posts a copy of the event through signalEvent.
    void postEvent(const TilvaronEvent &event) const;

signals:
    void obsoleteFw(QString text);
    // One complete outgoing frame; always delivered queued to onWriteData.
    void writeDataRequest(QByteArray data);
    void signalEvent(QSharedPointer<TilvaronEvent> event) const;

public slots:
    virtual void onDfuProgress(const QString &desc, qulonglong curr, qulonglong max) const = 0;
    void onWriteData(QByteArray data);

private slots:
    void readData();

protected:
    // With true: consume exactly the one complete frame at the front of rxBuffer.
    // With false: discard all of rxBuffer.
    virtual void onDataReceived(bool complete) = 0;
    virtual bool isOwnDevice(const QString &serialNumber) = 0;
    virtual void onConnected(bool opened, const QString &portName) = 0;
    virtual void onDisconnected() = 0;

    QWidget *window = nullptr;
    // Received bytes not yet consumed as frames; empty between two receive notifications.
    QByteArray rxBuffer;
    QString portName;
    platform::WindowHandle windowHandle = 0;
    QSerialPort *serialPort = nullptr;
    platform::NotificationHandle comPortNotification = 0;
    platform::NotificationHandle dfuNotification = 0;
};
