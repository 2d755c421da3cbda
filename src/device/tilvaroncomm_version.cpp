// The firmware-version check: report the connection as ready and offer an update when the
// embedded image is newer than the device's firmware.
#include "tilvaroncomm.h"

#include "firmwareversionblock.h"
#include "tilvaronevents.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>

namespace {

const QString kFirmwareResource = QStringLiteral(":/binaries/Tilvaron.bin");

} // namespace

void TilvaronComm::handleVersionFrame(QDataStream &stream)
{
    const std::optional<FirmwareVersionBlock> device = FirmwareVersionBlock::read(stream);
    if (!device) {
        qDebug() << "Version frame shorter than its block, dropped";
        return;
    }

    // Every placeholder is filled in one pass, so that a '%' in the device's text stays text.
    const QString firmwareLine = QStringLiteral("Tilvaron FW Version %1.%2 built on %3 | %4")
                                     .arg(QString::number(device->major), QString::number(device->minor),
                                          device->buildTimeText(), device->firstWord());
    postEvent(TilvaronConnection(2, tr("Tilvaron connected to %1.").arg(portName), firmwareLine,
                                 device->description()));

    QFile file(kFirmwareResource);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Nelze otevřít resource";
        return;
    }
    if (!file.seek(FirmwareVersionBlock::kImageOffset)) {
        qWarning() << "Nepodařilo se nastavit offset";
        return;
    }
    QDataStream imageStream(&file);
    imageStream.setByteOrder(QDataStream::LittleEndian);
    const std::optional<FirmwareVersionBlock> image = FirmwareVersionBlock::read(imageStream);
    if (!image) {
        qWarning() << "Firmware image too short for its version block";
        return;
    }

    if (image->buildTime > device->buildTime) {
        if (refusesEmbeddedFirmware("no update offered"))
            return;
        emit obsoleteFw(tr("Tilvaron firmware is outdated. Do you want to update it?\n\n"
                           "Current Tilvaron:\n%1.%2 %3\n%4\n\nNew version:\n%5.%6 %7\n%8")
                            .arg(QString::number(device->major), QString::number(device->minor),
                                 device->buildTimeText(), device->decodedText(),
                                 QString::number(image->major), QString::number(image->minor),
                                 image->buildTimeText(), image->decodedText()));
    }
}
