// Moving the former application's settings over to the current name at start-up.
#include "organisationsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Every application of the organisation keeps its settings in its own native file. The tests
// compare the former and current applications' files.
const QString kOrganisation = QStringLiteral("Dornavel");
const QString kFormer = QStringLiteral("Brenmoor");
const QString kCurrent = QStringLiteral("Corvasel");

// The folder is taken from the current application's settings file. The other applications' files
// are expected to lie beside it.
QString organisationFolder()
{
    return QFileInfo(QSettings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kCurrent).fileName())
        .absolutePath();
}

QString fileOf(const QString &application)
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, application).fileName();
}

void write(const QString &application, const QVariantMap &values)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, application);
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
}

// Fallbacks are off, so only keys stored in this application's own file are returned, not
// organisation-wide ones.
QVariantMap read(const QString &application)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, application);
    settings.setFallbacksEnabled(false);
    QVariantMap values;
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

QStringList filesInStore()
{
    return QDir(organisationFolder()).entryList(QDir::Files, QDir::Name);
}

} // namespace

class TestSettingsMigration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void migration_data();
    void migration();
    void noFormerGroupCreatesNothing();
    void emptyFormerGroupIsRemoved();
    void secondStartCopiesNothing();
};

void TestSettingsMigration::initTestCase()
{
    // Test mode moves the QStandardPaths locations into a test area, away from the user's own
    // data.
    QStandardPaths::setTestModeEnabled(true);
}

void TestSettingsMigration::init()
{
    // Deleting the whole folder makes each test start with no settings files at all.
    QDir(organisationFolder()).removeRecursively();
}

void TestSettingsMigration::migration_data()
{
    QTest::addColumn<QString>("formerName"); // the group present beside the current one
    QTest::addColumn<QVariantMap>("former");
    QTest::addColumn<QVariantMap>("current");
    QTest::addColumn<QVariantMap>("expected"); // the current application's keys afterwards
    QTest::addColumn<bool>("formerRemains");

    const QVariantMap former{{"Last session/Language", "hu_HU"}, {"Last session/Loco position", 1},
                             {"Last session/DCC functions", "101"}};
    // Former values overwrite current ones on the same key, current-only keys are kept, and the
    // former file is removed. A name that differs only in case, or a different name, is left
    // alone: its file stays and the current keys do not change.
    QTest::newRow("former value wins") << kFormer << former
                                       << QVariantMap{{"Last session/Language", "cs_CZ"}, {"Last session/Magnet action", 2}}
                                       << QVariantMap{{"Last session/Language", "hu_HU"}, {"Last session/Loco position", 1},
                                                      {"Last session/DCC functions", "101"}, {"Last session/Magnet action", 2}}
                                       << false;
    QTest::newRow("nothing current yet") << kFormer << former << QVariantMap{} << former << false;
    QTest::newRow("keys outside the group") << kFormer << QVariantMap{{"top", "x"}, {"A/B/c", 3}} << QVariantMap{}
                                            << QVariantMap{{"top", "x"}, {"A/B/c", 3}} << false;
    QTest::newRow("name differs in case only") << QStringLiteral("brenmoor") << former
                                               << QVariantMap{{"Last session/Language", "cs_CZ"}}
                                               << QVariantMap{{"Last session/Language", "cs_CZ"}} << true;
    QTest::newRow("another application") << QStringLiteral("Brenmoor2") << former << QVariantMap{} << QVariantMap{}
                                         << true;
}

void TestSettingsMigration::migration()
{
    QFETCH(QString, formerName);
    QFETCH(QVariantMap, former);
    QFETCH(QVariantMap, current);
    QFETCH(QVariantMap, expected);
    QFETCH(bool, formerRemains);

    write(formerName, former);
    write(kCurrent, current);

    // kFormer is always passed, whatever the row wrote, so the rows with another formerName check
    // that only that exact name is migrated.
    migrateSettings(kOrganisation, kFormer, kCurrent);

    QCOMPARE(read(kCurrent), expected);
    // Where the file stays, its contents must also be unchanged.
    QCOMPARE(QFile::exists(fileOf(formerName)), formerRemains);
    if (formerRemains)
        QCOMPARE(read(formerName), former);
}

// Migrating with no former file must create no file at all, and must leave an existing current
// file as it is.
void TestSettingsMigration::noFormerGroupCreatesNothing()
{
    migrateSettings(kOrganisation, kFormer, kCurrent);
    QCOMPARE(filesInStore(), QStringList());

    write(kCurrent, {{"Last session/Language", "cs_CZ"}});
    const QStringList before = filesInStore();
    migrateSettings(kOrganisation, kFormer, kCurrent);
    QCOMPARE(filesInStore(), before);
    QCOMPARE(read(kCurrent), (QVariantMap{{"Last session/Language", "cs_CZ"}}));
}

// A former file with no keys is still deleted, and nothing is written to the current application.
void TestSettingsMigration::emptyFormerGroupIsRemoved()
{
    QDir().mkpath(organisationFolder());
    QFile empty(fileOf(kFormer));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();

    migrateSettings(kOrganisation, kFormer, kCurrent);
    QVERIFY(!QFile::exists(fileOf(kFormer)));
    QCOMPARE(read(kCurrent), QVariantMap());
}

// As migration shows, the first call deletes the former file. The second call therefore finds
// nothing to copy, and the newer en_EN survives.
void TestSettingsMigration::secondStartCopiesNothing()
{
    write(kFormer, {{"Last session/Language", "hu_HU"}});
    migrateSettings(kOrganisation, kFormer, kCurrent);
    QCOMPARE(read(kCurrent).value("Last session/Language"), QVariant("hu_HU"));

    write(kCurrent, {{"Last session/Language", "en_EN"}});
    migrateSettings(kOrganisation, kFormer, kCurrent);
    QCOMPARE(read(kCurrent).value("Last session/Language"), QVariant("en_EN"));
}

QTEST_GUILESS_MAIN(TestSettingsMigration)
#include "tst_settingsmigration.moc"
