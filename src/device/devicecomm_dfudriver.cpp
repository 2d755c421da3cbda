// Whether the device's DFU bootloader is attached without its driver, and installing it.
#include "devicecomm.h"

#include "driverinstalldialogs.h"
#include "platform/backend.h"
#include "platform/windowscommandline.h"
#include "tilvaronevents.h"

#include <QDebug>
#include <QDir>
#include <QLocale>
#include <QResource>
#include <QTemporaryFile>

namespace {

// The system reads a device's hardware IDs into a buffer of this many bytes; a longer list
// counts as unreadable.
constexpr qsizetype kHardwareIdBufferBytes = 1024;

const QString kDriverResource = QStringLiteral(":/drivers/DFU_driver");
const QString kDriverArchiveName = QStringLiteral("/DFU_Driver_XXXXXX.zip");
const QString kInstallerProgram = QStringLiteral("powershell.exe");

// A PowerShell literal string: nothing in it is expanded. PowerShell takes the typographic
// single quotes for quotes too; each is escaped by doubling.
QString powerShellLiteral(const QString &text)
{
    QString quoted(QLatin1Char('\''));
    for (const QChar c : text) {
        quoted += c;
        if (c == QLatin1Char('\'') || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A)
            || c == QChar(0x201B))
            quoted += c;
    }
    quoted += QLatin1Char('\'');
    return quoted;
}

// Unpacks the archive into a folder of its own, installs its INF files and removes both. The
// folder's name is new for each run, so nothing placed there beforehand is installed with it.
QString installationScript(const QString &zipPath)
{
    const QString zip = powerShellLiteral(zipPath);
    return QStringLiteral("if (-not [Environment]::Is64BitProcess -and [Environment]::Is64BitOperatingSystem) { cd ../sysnative };")
        + QStringLiteral("$driverDir = Join-Path $env:TEMP ('DFU_Driver_' + [guid]::NewGuid().ToString('N'));")
        + QStringLiteral("Expand-Archive -LiteralPath %1 -DestinationPath \"$driverDir\" -Force;").arg(zip)
        + QStringLiteral("./pnputil /add-driver \"$driverDir\\*.inf\" /install;")
        + QStringLiteral("if ($LASTEXITCODE -ne 0) { Write-Host \"\"; Write-Host \"Instalace ovladače selhala. Stiskněte libovolnou klávesu...\"; [void][System.Console]::ReadKey($true) };")
        + QStringLiteral("Remove-Item -LiteralPath %1 -Force;").arg(zip)
        + QStringLiteral("Remove-Item -LiteralPath \"$driverDir\" -Recurse -Force");
}

} // namespace

bool DeviceComm::deviceMatchesVidPid(const platform::PresentDevice &device, QStringView vid, QStringView pid)
{
    if (device.hardwareIds.isEmpty())
        return false;
    // As a list of NUL-terminated UTF-16 strings closed by one more NUL.
    qsizetype bytes = sizeof(char16_t);
    for (const QString &id : device.hardwareIds)
        bytes += (id.size() + 1) * qsizetype(sizeof(char16_t));
    if (bytes > kHardwareIdBufferBytes)
        return false;
    const QString &first = device.hardwareIds.first();
    return first.contains(QStringLiteral("VID_") + vid.toString()) && first.contains(QStringLiteral("PID_") + pid.toString());
}

bool DeviceComm::needsDfuDriverInstall()
{
    const QList<platform::PresentDevice> devices = platform::backend().presentDevices();
    for (const platform::PresentDevice &device : devices) {
        if (!deviceMatchesVidPid(device, u"0483", u"DF11"))
            continue;
        if (device.classGuid) {
            qDebug() << "Nalezeno DFU zařízení s ClassGuid, není potřeba instalovat driver.";
            return false;
        }
        qDebug() << "Nalezeno DFU zařízení bez ClassGuid, je třeba instalovat driver.";
        return true;
    }
    qDebug() << "Žádné DFU zařízení nebylo nalezeno.";
    return false;
}

void DeviceComm::installDfuDriver()
{
    const QString title = tr("Driver Installation");
    const QMessageBox::StandardButton answer = driverinstalldialogs::question(
        window, title,
        tr("To update the firmware, the DFU driver must be installed.\nDo you want to start the installation now?\nWindows PowerShell will be launched with administrator privileges."));
    if (answer != QMessageBox::Yes)
        return;

    const QResource resource(kDriverResource, QLocale());
    if (!resource.isValid()) {
        qWarning() << "Resource not found";
        return;
    }
    const QByteArray archive = resource.uncompressedData();

    QTemporaryFile file(QDir::tempPath() + kDriverArchiveName);
    const QString cannotWrite = tr("Unable to open the file %1 for writing");
    if (!file.open()) {
        postErrorMessage(title, cannotWrite.arg(file.fileName()));
        return;
    }
    // The elevated script removes the file; until then it must outlive this object.
    file.setAutoRemove(false);
    if (file.write(archive) != archive.size() || !file.flush()) {
        // A cut archive would only fail later, inside the elevated window.
        const QString name = file.fileName();
        file.remove();
        postErrorMessage(title, cannotWrite.arg(name));
        return;
    }
    const QString zipPath = file.fileName();
    file.close();
    if (zipPath.isEmpty())
        return;

    const QString parameters = QStringLiteral("-Command ") + platform::quoteWindowsArgument(installationScript(zipPath));
    const platform::ElevatedRun run = platform::backend().runElevated(windowHandle, kInstallerProgram, parameters);
    if (!run.launched) {
        // The archive stays: nothing ran that would remove it.
        qWarning() << "Failed to launch pnputil elevated, error:" << run.errorText;
        driverinstalldialogs::critical(window, title, tr("Failed to launch PowerShell elevated, error: %1").arg(run.errorText));
        return;
    }
    if (run.exitCode)
        qDebug() << "pnputil exited with code" << *run.exitCode;
}

void DeviceComm::postErrorMessage(const QString &title, const QString &text) const
{
    postEvent(ErrorMessage(title, text));
}
