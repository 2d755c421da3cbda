#pragma once

#include <QString>
#include <QStringList>

// The organisation's part of the native settings store, in which each application has its own
// group. Natively every application's settings are one file in the organisation's folder.
class OrganisationSettings
{
public:
    explicit OrganisationSettings(const QString &organisation);

    // Names of the organisation's applications that have settings, compared case-sensitively.
    QStringList applications() const;
    // Removes an application's group with everything below it.
    void removeApplication(const QString &application) const;

private:
    QString fileOf(const QString &application) const;

    QString organisation;
    QString folder;
};

// Moves the settings of the application's former name over to the current one, once: every key
// of the former group replaces the current value, then the former group is removed. Nothing is
// read or written when there is no former group.
void migrateSettings(const QString &organisation, const QString &formerApplication,
                     const QString &currentApplication);
