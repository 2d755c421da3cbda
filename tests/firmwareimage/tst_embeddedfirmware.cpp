/*
 * Checks that the image stored in the resources at :/binaries/Tilvaron.bin is uncompressed and
 * equals, byte for byte, the file the build names as EXPECTED_IMAGE. It also checks that
 * isPlaceholder agrees with the build's EXPECTED_PLACEHOLDER flag, and tests mayBeWritten's table
 * of when a write is allowed.
 */
#include "embeddedfirmware.h"

#include <QFile>
#include <QResource>
#include <QTest>

// What this build embeds as the firmware image and how it marks it; where an image may go.
class TestEmbeddedFirmware : public QObject
{
    Q_OBJECT

private slots:
    void embedsItsImageAsIs();
    void mayBeWritten_data();
    void mayBeWritten();
};

void TestEmbeddedFirmware::embedsItsImageAsIs()
{
    QFile expected(QStringLiteral(EXPECTED_IMAGE));
    QVERIFY2(expected.open(QIODevice::ReadOnly), EXPECTED_IMAGE);
    const QResource resource(QStringLiteral(":/binaries/Tilvaron.bin"));
    QVERIFY(resource.isValid());
    // data() holds the stored bytes, so a compressed entry would not compare equal to the file.
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    const QByteArray embedded(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size()));
    QVERIFY(!embedded.isEmpty());
    QVERIFY(embedded == expected.readAll());
    QCOMPARE(embeddedfirmware::isPlaceholder(), bool(EXPECTED_PLACEHOLDER));
}

void TestEmbeddedFirmware::mayBeWritten_data()
{
    QTest::addColumn<bool>("placeholder");
    QTest::addColumn<bool>("realDevice");
    QTest::addColumn<bool>("written");

    QTest::newRow("maker's image, real device") << false << true << true;
    QTest::newRow("maker's image, simulated device") << false << false << true;
    QTest::newRow("placeholder, real device") << true << true << false;
    // Of the four combinations, only a placeholder on a real device is refused.
    QTest::newRow("placeholder, simulated device") << true << false << true;
}

void TestEmbeddedFirmware::mayBeWritten()
{
    QFETCH(bool, placeholder);
    QFETCH(bool, realDevice);
    QFETCH(bool, written);
    QCOMPARE(embeddedfirmware::mayBeWritten(placeholder, realDevice), written);
}

QTEST_GUILESS_MAIN(TestEmbeddedFirmware)
#include "tst_embeddedfirmware.moc"
