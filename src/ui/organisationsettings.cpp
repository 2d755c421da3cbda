/*
 * Lists, removes and migrates an organisation's per-application settings in the native QSettings
 * store. Applications are found as settings files in the organisation's folder, which the
 * constructor derives from a QSettings path. migrateSettings checks that list, copies the former
 * name's keys into the current name and then removes the former.
 */
#include "organisationsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

// The file QSettings uses for an application of the organisation; its folder is the
// organisation's.
QString settingsFile(const QString &organisation, const QString &application)
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, organisation, application).fileName();
}

} // namespace

// The folder is the parent of the path QSettings gives an application named any, so a path such as
// <folder>/any.conf yields <folder>.
OrganisationSettings::OrganisationSettings(const QString &organisation)
    : organisation(organisation),
      folder(QFileInfo(settingsFile(organisation, QStringLiteral("any"))).absolutePath())
{
}

QString OrganisationSettings::fileOf(const QString &application) const
{
    return settingsFile(organisation, application);
}

QStringList OrganisationSettings::applications() const
{
    const QString suffix = QFileInfo(fileOf(QStringLiteral("any"))).suffix();
    QStringList names;
    // Only files with the native suffix, taken from the same path, are counted, sorted by name;
    // completeBaseName drops just that suffix.
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.") + suffix}, QDir::Files, QDir::Name);
    for (const QFileInfo &file : files)
        names.append(file.completeBaseName());
    return names;
}

void OrganisationSettings::removeApplication(const QString &application) const
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, organisation, application);
    settings.clear();
    settings.sync();
    QFile::remove(settings.fileName());
}

void migrateSettings(const QString &organisation, const QString &formerApplication,
                     const QString &currentApplication)
{
    const OrganisationSettings store(organisation);
    if (!store.applications().contains(formerApplication, Qt::CaseSensitive))
        return;

    QSettings former(QSettings::NativeFormat, QSettings::UserScope, organisation, formerApplication);
    // Only the former application's own keys, not the organisation-wide ones.
    former.setFallbacksEnabled(false);
    QSettings current(QSettings::NativeFormat, QSettings::UserScope, organisation, currentApplication);
    for (const QString &key : former.allKeys())
        current.setValue(key, former.value(key));
    // The copy is written to disk before the former settings are deleted, so the keys always exist
    // in one place or the other.
    current.sync();

    store.removeApplication(formerApplication);
}
