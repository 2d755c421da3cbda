/*
 * Feeds hand-built version frames into the Tilvaron link's decoder, checks the connection report
 * and update offer it produces, and then checks the embedded firmware image. VersionComm bypasses
 * the serial port: decode() puts one frame in the receive buffer and runs the handler
 * synchronously, while a slot copies each TilvaronConnection event into a list. versionFrame lays
 * out its fields in the order of the image's version block, so a row can pose as an older, equal
 * or newer device. TimeZone pins the local zone that the built-on times are printed in.
 */
#include "fakeplatformbackend.h"
#include "firmwareversionblock.h"
#include "messagelog.h"
#include "tilvaroncomm.h"
#include "tilvaronevents.h"

#include <QDataStream>
#include <QFile>
#include <QResource>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <ctime>

namespace {

// Matches the build time in the embedded image's version block, as embeddedImage checks; reply
// rows with this build time or a later one get no offer.
constexpr quint32 kImageBuildTime = 1766647678; // 2025-12-25 07:27:58 UTC

class VersionComm : public TilvaronComm
{
public:
    // portName is the name the connection status text shows. The dynamic_cast drops every other
    // event type, so connections holds only connection reports, in the order they were emitted.
    VersionComm() : TilvaronComm(nullptr)
    {
        portName = "ttyACM0";
        connect(this, &DeviceComm::signalEvent, this, [this](QSharedPointer<TilvaronEvent> e) {
            if (auto *c = dynamic_cast<TilvaronConnection *>(e.data()))
                connections.append(*c);
        });
    }
    // Replaces anything left in rxBuffer with exactly this frame, so each call decodes one frame
    // with no port or event loop.
    void decode(const QByteArray &frame)
    {
        rxBuffer = frame;
        onDataReceived(true);
    }
    QList<TilvaronConnection> connections;
};

// The 16 header bytes plus the text make up the whole frame, and the length field carries that
// total: 23 for "abcdef0". After the length, the fields follow FirmwareVersionBlock as
// embeddedImage reads it, except that the first one is 0 here where the image has 1.
QByteArray versionFrame(quint8 major, quint16 minor, quint32 buildTime, const QByteArray &text)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16('v') << quint16(16 + text.size()) << quint8(0) << major << minor << buildTime << quint16(0)
        << quint16(text.size());
    out.writeRawData(text.constData(), int(text.size()));
    return frame;
}

// Runs the rest of a test with the local time zone set. Through qputenv, which takes Qt's
// environment lock: QtTest's watchdog thread reads the environment meanwhile.
struct TimeZone {
    // tzset makes the C library reread TZ, so local-time conversions use the new zone at once.
    explicit TimeZone(const char *zone)
    {
        had = qEnvironmentVariableIsSet("TZ");
        previous = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZone()
    {
        if (had)
            qputenv("TZ", previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    // Needed beside previous, since qgetenv gives an empty array both for an unset TZ and for an
    // empty one.
    bool had = false;
    QByteArray previous;
};

} // namespace

// The version reply: connection ready, firmware line, and the update offer for an older device.
class TestVersionCheck : public QObject
{
    Q_OBJECT

private slots:
    // The update is offered to simulated devices only while the embedded image is a placeholder.
    void initTestCase() { FakePlatformBackend::install(); }
    void versionReply_data();
    void versionReply();
    void embeddedImage();
};

void TestVersionCheck::versionReply_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<quint32>("buildTime");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("firmwareLine");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("offered");

    // 2021-01-14 08:25:36 UTC, shown in Central European Time.
    QTest::newRow("older device") << 1 << 0 << 1610612736u << QByteArray("1a2b3c4 Beta")
                                  << "Tilvaron FW Version 1.0 built on 2021-01-14 09:25:36 | 1a2b3c4" << "Beta" << true;
    // Same build time as the image gives no offer, so only a strictly older build gets one.
    QTest::newRow("equal build time") << 1 << 0 << kImageBuildTime << QByteArray("43e922c Release - Initial release")
                                      << "Tilvaron FW Version 1.0 built on 2025-12-25 08:27:58 | 43e922c"
                                      << "Release - Initial release" << false;
    // A lower version with a build one second newer gives no offer, while versions 1.12, 2.3 and
    // 3.1 with older builds are offered: in these rows the build time decides, not the version.
    QTest::newRow("newer device, lower version") << 0 << 9 << kImageBuildTime + 1 << QByteArray("ffff000 Next")
                                                 << "Tilvaron FW Version 0.9 built on 2025-12-25 08:27:59 | ffff000"
                                                 << "Next" << false;
    // The text's first word becomes the hash after the bar and the rest becomes the description;
    // without a blank the description is empty.
    QTest::newRow("no blank") << 1 << 12 << 1610612736u << QByteArray("abcdef0")
                              << "Tilvaron FW Version 1.12 built on 2021-01-14 09:25:36 | abcdef0" << "" << true;
    QTest::newRow("empty text") << 2 << 3 << 1610612736u << QByteArray()
                                << "Tilvaron FW Version 2.3 built on 2021-01-14 09:25:36 | " << "" << true;
    // The text ends at its first NUL, so only "Be" is left for the description.
    QTest::newRow("NUL in the middle") << 1 << 0 << 1610612736u << QByteArray("1a2b3c4 Be\0ta", 13)
                                       << "Tilvaron FW Version 1.0 built on 2021-01-14 09:25:36 | 1a2b3c4" << "Be" << true;
    // The expected 02:00:00 is midnight UTC moved by two hours, so the zone's summer rule, not its
    // winter offset, must apply.
    QTest::newRow("summer time") << 1 << 0 << 1625097600u << QByteArray("0000000 Summer")
                                 << "Tilvaron FW Version 1.0 built on 2021-07-01 02:00:00 | 0000000" << "Summer" << true;
    // Texts that look like placeholders stay as they are, and every later value keeps its place.
    QTest::newRow("percent digits in the text") << 1 << 0 << 1610612736u << QByteArray("1a2b3c4 100%1 sure")
                                                << "Tilvaron FW Version 1.0 built on 2021-01-14 09:25:36 | 1a2b3c4"
                                                << "100%1 sure" << true;
    QTest::newRow("placeholders only") << 1 << 0 << 1610612736u << QByteArray("deadbee %5%6")
                                       << "Tilvaron FW Version 1.0 built on 2021-01-14 09:25:36 | deadbee"
                                       << "%5%6" << true;
    QTest::newRow("placeholder in the first word") << 3 << 1 << 1610612736u << QByteArray("%2%1 x")
                                                   << "Tilvaron FW Version 3.1 built on 2021-01-14 09:25:36 | %2%1"
                                                   << "x" << true;
}

void TestVersionCheck::versionReply()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(quint32, buildTime);
    QFETCH(QByteArray, text);
    QFETCH(QString, firmwareLine);
    QFETCH(QString, description);
    QFETCH(bool, offered);

    // UTC+1, and UTC+2 from the last Sunday of March to the last Sunday of October; the guard
    // restores TZ when the function returns, even after a failed compare.
    TimeZone cet("CET-1CEST,M3.5.0,M10.5.0/3");
    VersionComm comm;
    QSignalSpy offers(&comm, &DeviceComm::obsoleteFw);
    comm.decode(versionFrame(quint8(major), quint16(minor), buildTime, text));

    QCOMPARE(comm.connections.size(), 1);
    const TilvaronConnection &c = comm.connections.first();
    QCOMPARE(c.state, 2);
    QCOMPARE(c.statusText, QString("Tilvaron connected to ttyACM0."));
    QCOMPARE(c.firmwareText, firmwareLine);
    QCOMPARE(c.firmwareDescription, description);

    QCOMPARE(offers.size(), offered ? 1 : 0);
    if (offered) {
        // Text up to the first NUL, as the decoder keeps it: "1a2b3c4 Be\0ta" gives "1a2b3c4 Be".
        const QString deviceText = QString::fromUtf8(text.left(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0')));
        // Put together piece by piece, so that no text of the row is read as a placeholder here.
        const QString deviceTime = firmwareLine.section(" built on ", 1).section(" | ", 0, 0);
        // deviceTime is "2021-01-14 09:25:36" for a line ending "built on 2021-01-14 09:25:36 |
        // 1a2b3c4". The new-version part is the image's 1.0, its build time in CET and its text
        // without the trailing NUL.
        const QString expected = "Tilvaron firmware is outdated. Do you want to update it?\n\nCurrent Tilvaron:\n"
                                 + QString::number(major) + "." + QString::number(minor) + " " + deviceTime + "\n"
                                 + deviceText
                                 + "\n\nNew version:\n1.0 2025-12-25 08:27:58\n43e922c Release - Initial release";
        QCOMPARE(offers[0][0].toString(), expected);
    }
}

void TestVersionCheck::embeddedImage()
{
    QResource resource(":/binaries/Tilvaron.bin");
    QVERIFY(resource.isValid());
    // For a compressed resource QResource::data() gives the compressed bytes, so raw below holds
    // the image only when this holds.
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    QCOMPARE(resource.size(), qint64(43528));

    QFile generated(QStringLiteral(CORVASEL_FIRMWARE_IMAGE));
    QVERIFY(generated.open(QIODevice::ReadOnly));
    const QByteArray raw(reinterpret_cast<const char *>(resource.data()), int(resource.size()));
    QVERIFY(raw == generated.readAll());

    QDataStream in(raw.mid(FirmwareVersionBlock::kImageOffset));
    in.setByteOrder(QDataStream::LittleEndian);
    const auto block = FirmwareVersionBlock::read(in);
    QVERIFY(block);
    QCOMPARE(block->reserved1, quint8(1));
    QCOMPARE(block->major, quint8(1));
    QCOMPARE(block->minor, quint16(0));
    QCOMPARE(block->buildTime, kImageBuildTime);
    QCOMPARE(block->reserved2, quint16(0));
    QCOMPARE(block->textLength, quint16(34));
    // The 33 characters of the offer's new-version text plus a trailing NUL that the offer leaves
    // out.
    QCOMPARE(block->text, QByteArray("43e922c Release - Initial release\0", 34));

    // Neither a DFU file suffix ("UFD" signature, length 16) nor a vendor prefix.
    QVERIFY(!raw.startsWith("DfuSe"));
    // A DFU suffix ends with "UFD", its length byte and a four-byte CRC, so its signature would
    // start 8 bytes before the end and its length byte, 16 for the standard suffix, would sit 5
    // bytes before the end.
    QVERIFY(!(raw.mid(raw.size() - 8, 3) == "UFD" && quint8(raw[raw.size() - 5]) == 16));
}

QTEST_GUILESS_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
