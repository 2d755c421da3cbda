// The firmware-version check: report the connection as ready and offer an update when the
// embedded image is newer than the device's firmware.
#include "tilvaroncomm.h"

#include "firmwareversionblock.h"
#include "platform/backend.h"
#include "tilvaronevents.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>

namespace {

const QString kFirmwareResource = QStringLiteral(":/binaries/Tilvaron.bin");

// The embedded image's version block, or the warning that says why there is none.
struct ImageVersion {
    std::optional<FirmwareVersionBlock> block;
    const char *warning = nullptr;
};

ImageVersion readImageVersion()
{
    QFile file(kFirmwareResource);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, "Nelze otevřít resource"};
    if (!file.seek(FirmwareVersionBlock::kImageOffset))
        return {std::nullopt, "Nepodařilo se nastavit offset"};
    QDataStream imageStream(&file);
    imageStream.setByteOrder(QDataStream::LittleEndian);
    std::optional<FirmwareVersionBlock> block = FirmwareVersionBlock::read(imageStream);
    if (!block)
        return {std::nullopt, "Firmware image too short for its version block"};
    return {std::move(block), nullptr};
}

// The image is built in and never changes while the program runs: read once.
const ImageVersion &imageVersion()
{
    static const ImageVersion version = readImageVersion();
    return version;
}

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

    const ImageVersion &embedded = imageVersion();
    if (embedded.warning) {
        qWarning() << embedded.warning;
        return;
    }
    const std::optional<FirmwareVersionBlock> &image = embedded.block;

    if (image->buildTime > device->buildTime) {
        if (refusesEmbeddedFirmware("no update offered"))
            return;
        // The update would leave the device in a bootloader that nothing here could write.
        const platform::Backend *system = platform::existingBackend();
        if (const QString obstacle = system ? system->firmwareUpdateObstacle() : QString(); !obstacle.isEmpty()) {
            qDebug().noquote() << "No update offered:" << obstacle;
            return;
        }
        emit obsoleteFw(tr("Tilvaron firmware is outdated. Do you want to update it?\n\n"
                           "Current Tilvaron:\n%1.%2 %3\n%4\n\nNew version:\n%5.%6 %7\n%8")
                            .arg(QString::number(device->major), QString::number(device->minor),
                                 device->buildTimeText(), device->decodedText(),
                                 QString::number(image->major), QString::number(image->minor),
                                 image->buildTimeText(), image->decodedText()));
    }
}
