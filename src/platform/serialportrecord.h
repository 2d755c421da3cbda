#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace platform {

// One serial port as the system lists it, with the fields the device search logs and matches.
// `portName` is what QSerialPort::setPortName accepts for this port.
struct SerialPortRecord
{
    QString portName;
    QString serialNumber;
    std::optional<quint16> vendorIdentifier;
    std::optional<quint16> productIdentifier;
    QString description;
    QString manufacturer;
    QList<qint32> standardBaudRates;
    QString systemLocation;

    friend bool operator==(const SerialPortRecord &, const SerialPortRecord &) = default;
};

} // namespace platform
