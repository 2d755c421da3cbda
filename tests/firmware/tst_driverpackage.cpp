// The embedded DFU driver package: stored as it was generated, a valid zip archive with the
// entries the installation script needs, an INF file for the bootloader, and reproducible.
#include "dfudriverresources.h"

#include <QFile>
#include <QProcess>
#include <QResource>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kResource = QStringLiteral(":/drivers/DFU_driver");

quint16 u16(const QByteArray &b, qsizetype at)
{
    // Little-endian, as every ZIP field is; u32 joins two such halves.
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

quint32 u32(const QByteArray &b, qsizetype at)
{
    return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}

// Bit by bit, independent of the generator's table.
quint32 crc32(const QByteArray &data)
{
    // Standard reflected CRC-32: start with all bits set, shift right once per bit, fold in the
    // polynomial when the bit shifted out was 1, and invert at the end.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, which selects the
        // polynomial without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

struct ZipEntry {
    QString name;
    QByteArray data;
};

// Reads a stored-only archive through its central directory, checking every field the
// extraction relies on against the local header; a fault ends in a failed QVERIFY.
void readZip(const QByteArray &zip, QList<ZipEntry> &entries)
{
    QVERIFY(zip.size() >= 22);
    // The end-of-central-directory record is 22 bytes when it carries no comment, so it must start
    // exactly 22 bytes before the end.
    const qsizetype end = zip.size() - 22;
    QCOMPARE(u32(zip, end), 0x06054B50u);
    QCOMPARE(u16(zip, end + 20), quint16(0)); // no comment, so the record is last
    const quint16 count = u16(zip, end + 10);
    // The entry count on this disk must equal the total, so the archive is a single part.
    QCOMPARE(u16(zip, end + 8), count);
    const quint32 directorySize = u32(zip, end + 12);
    const quint32 directoryOffset = u32(zip, end + 16);
    // The central directory must end exactly where the end record starts.
    QCOMPARE(qsizetype(directoryOffset) + directorySize, end);

    qsizetype at = directoryOffset;
    qsizetype expectedLocal = 0;
    for (int i = 0; i < count; ++i) {
        // The 46-byte fixed part of a central header must fit before the end record.
        QVERIFY(at + 46 <= end);
        QCOMPARE(u32(zip, at), 0x02014B50u);
        QCOMPARE(u16(zip, at + 10), quint16(0)); // stored
        const quint32 crc = u32(zip, at + 16);
        const quint32 size = u32(zip, at + 20);
        QCOMPARE(u32(zip, at + 24), size);
        const quint16 nameLength = u16(zip, at + 28);
        // The extra field and file comment lengths, both skipped to reach the next header.
        const qsizetype extras = u16(zip, at + 30) + u16(zip, at + 32);
        const quint32 local = u32(zip, at + 42);
        const QByteArray name = zip.mid(at + 46, nameLength);
        at += 46 + nameLength + extras;

        // The first local header sits at offset 0, and each later one right after the previous
        // entry's data.
        QCOMPARE(qsizetype(local), expectedLocal); // entries back to back, nothing hidden between
        QCOMPARE(u32(zip, local), 0x04034B50u);
        QCOMPARE(u16(zip, local + 6) & 0x0001, 0); // not encrypted
        QCOMPARE(u16(zip, local + 8), quint16(0));
        QCOMPARE(u32(zip, local + 14), crc);
        QCOMPARE(u32(zip, local + 18), size);
        QCOMPARE(u32(zip, local + 22), size);
        QCOMPARE(u16(zip, local + 26), nameLength);
        QCOMPARE(zip.mid(local + 30, nameLength), name);
        // Data begins after the 30-byte local header, the name and the local extra field, whose
        // length may differ from the central one.
        const qsizetype dataAt = local + 30 + nameLength + u16(zip, local + 28);
        // No entry's data may run into the central directory.
        QVERIFY(dataAt + size <= directoryOffset);
        const QByteArray data = zip.mid(dataAt, size);
        QCOMPARE(crc32(data), crc);
        expectedLocal = dataAt + size;
        entries.append({QString::fromLatin1(name), data});
    }
    // Both walks must end on their boundaries: the directory walk at the end record, the entry
    // walk at the directory.
    QCOMPARE(at, end);
    QCOMPARE(expectedLocal, qsizetype(directoryOffset));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray resourceBytes()
{
    const QResource resource(kResource);
    return QByteArray(reinterpret_cast<const char *>(resource.data()), resource.size());
}

} // namespace

class TestDriverPackage : public QObject
{
    Q_OBJECT

private slots:
    // Registers the package resource once, before any test reads it.
    void initTestCase() { initDfuDriverResources(); }

    void storedAsGenerated()
    {
        const QResource resource(kResource);
        QVERIFY(resource.isValid());
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
        const QByteArray generated = fileBytes(QStringLiteral(CORVASEL_DRIVER_PACKAGE_FILE));
        QVERIFY(!generated.isEmpty());
        // The resource must match the generated file byte for byte.
        QCOMPARE(resourceBytes(), generated);
    }

    void entries()
    {
        QList<ZipEntry> entries;
        readZip(resourceBytes(), entries);
        // A failed QVERIFY inside readZip returns only from readZip, so the test has to stop here
        // itself rather than read a partial list.
        if (QTest::currentTestFailed())
            return;
        QStringList names;
        for (const ZipEntry &entry : entries)
            names.append(entry.name);
        QCOMPARE(names, (QStringList{"STM32Bootloader.inf", "stm32bootloader.cat", "amd64/",
                                     "amd64/WdfCoInstaller01009.dll", "amd64/winusbcoinstaller2.dll", "x86/",
                                     "x86/WdfCoInstaller01009.dll", "x86/winusbcoinstaller2.dll"}));
        for (const ZipEntry &entry : entries) {
            // Folder entries are empty, and every file except the INF is a placeholder beginning
            // with the marker text.
            if (entry.name.endsWith('/'))
                QCOMPARE(entry.data, QByteArray());
            else if (entry.name != "STM32Bootloader.inf")
                QVERIFY2(entry.data.startsWith("PLACEHOLDER - NOT THE REAL FILE"), qPrintable(entry.name));
        }
        // The first entry, the INF, must be the source INF file unchanged.
        QCOMPARE(entries.first().data, fileBytes(QStringLiteral(CORVASEL_DRIVER_INF_FILE)));
    }

    void infInstallsWinUsbForTheBootloader()
    {
        const QString inf = QString::fromLatin1(fileBytes(QStringLiteral(CORVASEL_DRIVER_INF_FILE)));
        // Both architectures' model sections name the bootloader's hardware ID.
        for (const QString &models : {QStringLiteral("[Bootloader.NTx86]"), QStringLiteral("[Bootloader.NTamd64]")}) {
            const qsizetype at = inf.indexOf(models);
            QVERIFY2(at >= 0, qPrintable(models));
            // The section runs up to the next line that starts with '['. For the last section
            // indexOf gives -1, the length turns negative, and mid returns the rest of the file.
            const QString section = inf.mid(at, inf.indexOf(QLatin1String("\n["), at + 1) - at);
            QVERIFY2(section.contains(QLatin1String("USB\\VID_0483&PID_DF11")), qPrintable(section));
        }
        QVERIFY(inf.contains(QLatin1String("Needs   = WINUSB.NT\n")));
        QVERIFY(inf.contains(QLatin1String(
            "HKR,,DeviceInterfaceGUIDs,0x00010000,\"{01105872-BF45-43BE-8B67-3C0F2B8CF0D9}\"")));
        QVERIFY(inf.contains(QLatin1String("CatalogFile = stm32bootloader.cat\n")));
    }

    void reproducible()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString again = dir.filePath(QStringLiteral("again.zip"));
        // Running the generator again must give the very same bytes as the embedded archive.
        const int code = QProcess::execute(QStringLiteral(CORVASEL_MAKE_DRIVER_PACKAGE),
                                           {QStringLiteral(CORVASEL_DRIVER_INF_FILE), again});
        QCOMPARE(code, 0);
        QCOMPARE(fileBytes(again), resourceBytes());
    }

    void generatorFailures_data()
    {
        QTest::addColumn<QString>("inf");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("code");
        // Each failure has its own exit code; <dir> is replaced below by a fresh temporary folder.
        QTest::newRow("no INF file") << "/nonexistent/x.inf" << "<dir>/out.zip" << 66;
        QTest::newRow("output not writable") << CORVASEL_DRIVER_INF_FILE << "/nonexistent/out.zip" << 73;
    }

    void generatorFailures()
    {
        QFETCH(QString, inf);
        QFETCH(QString, output);
        QFETCH(int, code);
        QTemporaryDir dir;
        output.replace(QLatin1String("<dir>"), dir.path());
        QProcess tool;
        tool.start(QStringLiteral(CORVASEL_MAKE_DRIVER_PACKAGE), {inf, output});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), code);
        // A failed run must leave no output file behind.
        QVERIFY(!QFile::exists(output));
    }

    // A second, independent reader, where the system has one.
    void unzipAccepts()
    {
        const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
        if (unzip.isEmpty())
            QSKIP("unzip is not installed");
        QProcess process;
        process.start(unzip, {QStringLiteral("-t"), QStringLiteral(CORVASEL_DRIVER_PACKAGE_FILE)});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        // unzip -t tests every entry, and its summary line confirms the archive as a whole.
        QVERIFY(process.readAllStandardOutput().contains("No errors detected"));
    }
};

QTEST_GUILESS_MAIN(TestDriverPackage)
#include "tst_driverpackage.moc"
