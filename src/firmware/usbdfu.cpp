#include "usbdfu.h"

#include "dfu.h"
#include "dfuprogress.h"
#include "dfureport.h"

#include <QDebug>
#include <QLocale>
#include <QResource>
#include <QTemporaryFile>

namespace {

const QString kFirmwareResource = QStringLiteral(":/binaries/Tilvaron.bin");

// The engine's phase texts, as it spells them.
const QString kEnginePhaseErase = QStringLiteral("Erase   ");
const QString kEnginePhaseDownload = QStringLiteral("Download");

// Where the engine's reports go: the download that started last. The engine runs one download
// at a time, so this is always the object whose update() is running when the hook is called.
UsbDfu *activeUsbDfu = nullptr;

// The engine's warnings and errors in the application's log.
void logEngineMessage(const char *line)
{
    qWarning().noquote() << QString::fromUtf8(line);
}

} // namespace

void usbDfuProgressHook(const char *desc, unsigned long long curr, unsigned long long max)
{
    activeUsbDfu->onEngineProgress(desc, curr, max);
}

int UsbDfu::update()
{
    const int result = download();
    emit dfuFinished(result, result == 0 ? QString() : failureMessage);
    return result;
}

void UsbDfu::stopDownloads()
{
    dfuRequestStop();
}

void UsbDfu::allowDownloads()
{
    dfuClearStop();
}

int UsbDfu::download()
{
    activeUsbDfu = this;

    const QResource resource(kFirmwareResource, QLocale());
    if (!resource.isValid())
        return fail(QStringLiteral("Resource not found"));
    // The bytes as the device must get them, whether or not the resource is stored compressed.
    const QByteArray image = resource.uncompressedData();

    QTemporaryFile file;
    if (!file.open())
        return fail(QStringLiteral("Cannot create temporary file"));
    // A short copy would be flashed as if it were the whole image.
    if (file.write(image) != image.size() || !file.flush())
        return fail(QStringLiteral("Cannot write temporary file %1: %2").arg(file.fileName(), file.errorString()));
    // The engine reads the file itself, by name, while it stays open here.
    const QByteArray name = file.fileName().toLocal8Bit();
    dfuLogHook = logEngineMessage;
    const int result = dfuDownloadFile(name.constData());
    failureMessage = QString::fromUtf8(dfuLastMessage());
    return result;
}

int UsbDfu::fail(const QString &message)
{
    qWarning().noquote() << message;
    failureMessage = message;
    return -1;
}

void UsbDfu::onEngineProgress(const char *desc, qulonglong curr, qulonglong max)
{
    QString text = QString::fromUtf8(desc);
    if (text == kEnginePhaseErase)
        text = tr("Erasing memory");
    else if (text == kEnginePhaseDownload)
        text = tr("Writing FW");
    emit dfuProgress(text, curr, max);
}
