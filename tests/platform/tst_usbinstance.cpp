/*
 * Tests the platform functions that turn a udev property set into the identifiers of a
 * registry-style device layer: interface paths built from vendor, product, an optional interface
 * number, an instance id and a class GUID; Device Parameters keys; port names; serial identities;
 * hardware IDs; and GUID text. Each test is data-driven: a _data function lists recorded property
 * strings, and the test compares them with the expected outputs. An empty expected string stands
 * for an empty optional from the function under test.
 */
#include "devicemessages.h"
#include "usbinstance.h"

#include <QTest>

using platform::UdevProperties;

namespace {

// "KEY=value|KEY=value": a recorded udev property set.
UdevProperties properties(const QByteArray &recorded)
{
    // Items are split on '|' and keyed by the text before the first '='. An item with no '=' or
    // with '=' first is dropped, so "A=1|=x|B" gives only A=1, and a value keeps any later '='.
    UdevProperties map;
    for (const QByteArray &item : recorded.split('|')) {
        const qsizetype eq = item.indexOf('=');
        if (eq > 0)
            map.insert(item.left(eq), item.mid(eq + 1));
    }
    return map;
}

// The expected GUID texts are in the canonical form that toString must produce: braces and
// upper-case hex.
const QString kComClass = QStringLiteral("{86E0D1E0-8089-11D0-9CE4-08003E301F73}");
const QString kDfuClass = QStringLiteral("{01105872-BF45-43BE-8B67-3C0F2B8CF0D9}");

} // namespace

// How recorded udev properties of USB ttys and devices become interface paths, registry keys,
// port names and hardware IDs.
class TestUsbInstance : public QObject
{
    Q_OBJECT

private slots:
    void ttyAnswers_data();
    void ttyAnswers();
    void serialIdentities_data();
    void serialIdentities();
    void dfuPaths_data();
    void dfuPaths();
    void hardwareIds_data();
    void hardwareIds();
    void guidText_data();
    void guidText();
    void interfaceClasses();
};

void TestUsbInstance::ttyAnswers_data()
{
    QTest::addColumn<QByteArray>("recorded");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("portName");

    const QString enumRoot = QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\");
    // Interface number 00 adds nothing to the path, while row 360 shows that 01 adds MI_01.
    QTest::newRow("udev database")
        << QByteArray("SUBSYSTEM=tty|DEVNAME=/dev/ttyACM0|ID_BUS=usb|ID_VENDOR_ID=0483|ID_MODEL_ID=5740"
                      "|ID_SERIAL_SHORT=KYR.TILVARON_V1|ID_USB_INTERFACE_NUM=00")
        << "\\\\?\\USB#VID_0483&PID_5740#KYR.TILVARON_V1#" + kComClass
        << enumRoot + "USB\\VID_0483&PID_5740\\KYR.TILVARON_V1\\Device Parameters" << "ttyACM0";
    // Without the ID_* properties, the ATTRS{...} values from sysfs supply vendor, product and
    // serial.
    QTest::newRow("sysfs attributes only")
        << QByteArray("DEVNAME=/dev/ttyUSB0|ATTRS{idVendor}=0403|ATTRS{idProduct}=6001|ATTRS{serial}=ABC")
        << "\\\\?\\USB#VID_0403&PID_6001#ABC#" + kComClass
        << enumRoot + "USB\\VID_0403&PID_6001\\ABC\\Device Parameters" << "ttyUSB0";
    // When both sources are present, the ID_* values are used for vendor, product and serial
    // alike.
    QTest::newRow("udev database wins over sysfs")
        << QByteArray("DEVNAME=/dev/ttyUSB0|ID_VENDOR_ID=1234|ATTRS{idVendor}=0403|ID_MODEL_ID=0001"
                      "|ATTRS{idProduct}=6001|ID_SERIAL_SHORT=X|ATTRS{serial}=ABC")
        << "\\\\?\\USB#VID_1234&PID_0001#X#" + kComClass
        << enumRoot + "USB\\VID_1234&PID_0001\\X\\Device Parameters" << "ttyUSB0";
    // Vendor and product are padded to four hex digits and upper-cased (abc becomes 0ABC), but the
    // serial keeps its case.
    QTest::newRow("lower-case and short hex")
        << QByteArray("DEVNAME=/dev/ttyUSB1|ID_VENDOR_ID=abc|ID_MODEL_ID=ef01|ID_SERIAL_SHORT=s1")
        << "\\\\?\\USB#VID_0ABC&PID_EF01#s1#" + kComClass
        << enumRoot + "USB\\VID_0ABC&PID_EF01\\s1\\Device Parameters" << "ttyUSB1";
    // The interface number appears in the key as well as in the path.
    QTest::newRow("second interface of a composite device")
        << QByteArray("DEVNAME=/dev/ttyUSB2|ID_VENDOR_ID=0403|ID_MODEL_ID=6010|ID_SERIAL_SHORT=FT2|ID_USB_INTERFACE_NUM=01")
        << "\\\\?\\USB#VID_0403&PID_6010&MI_01#FT2#" + kComClass
        << enumRoot + "USB\\VID_0403&PID_6010&MI_01\\FT2\\Device Parameters" << "ttyUSB2";
    // Without a serial number, the instance id is "0&" followed by the node name with /dev/
    // removed.
    QTest::newRow("no serial number: named after the node")
        << QByteArray("DEVNAME=/dev/ttyUSB3|ID_VENDOR_ID=1a86|ID_MODEL_ID=7523")
        << "\\\\?\\USB#VID_1A86&PID_7523#0&ttyUSB3#" + kComClass
        << enumRoot + "USB\\VID_1A86&PID_7523\\0&ttyUSB3\\Device Parameters" << "ttyUSB3";
    QTest::newRow("separators in the serial number")
        << QByteArray("DEVNAME=/dev/ttyACM1|ID_VENDOR_ID=0483|ID_MODEL_ID=5740|ATTRS{serial}=A#B\\C/D,E\x01" "F")
        << "\\\\?\\USB#VID_0483&PID_5740#A_B_C_D_E_F#" + kComClass
        << enumRoot + "USB\\VID_0483&PID_5740\\A_B_C_D_E_F\\Device Parameters" << "ttyACM1";
    // Without USB identities there is no instance, but the port name still comes from DEVNAME.
    QTest::newRow("not on USB") << QByteArray("DEVNAME=/dev/ttyS0|SUBSYSTEM=tty") << QString() << QString()
                                << "ttyS0";
    // The rows up to 383 reject a vendor with a non-hex digit, with more than four digits, or with
    // a 0x prefix, and also reject a missing product, while the port name is still given.
    QTest::newRow("vendor not hexadecimal")
        << QByteArray("DEVNAME=/dev/ttyUSB0|ID_VENDOR_ID=04g3|ID_MODEL_ID=6001|ID_SERIAL_SHORT=A") << QString()
        << QString() << "ttyUSB0";
    QTest::newRow("vendor wider than 16 bits")
        << QByteArray("DEVNAME=/dev/ttyUSB0|ID_VENDOR_ID=10483|ID_MODEL_ID=6001|ID_SERIAL_SHORT=A") << QString()
        << QString() << "ttyUSB0";
    QTest::newRow("vendor with 0x prefix")
        << QByteArray("DEVNAME=/dev/ttyUSB0|ID_VENDOR_ID=0x483|ID_MODEL_ID=6001|ID_SERIAL_SHORT=A") << QString()
        << QString() << "ttyUSB0";
    QTest::newRow("product missing")
        << QByteArray("DEVNAME=/dev/ttyUSB0|ID_VENDOR_ID=0403|ID_SERIAL_SHORT=A") << QString() << QString()
        << "ttyUSB0";
    // Neither a serial number nor a node is available to build an instance id from, and there is
    // no node to give a port name.
    QTest::newRow("no serial number and no node")
        << QByteArray("ID_VENDOR_ID=0403|ID_MODEL_ID=6001") << QString() << QString() << QString();
    // Only a leading /dev/ is removed from the port name, so a node elsewhere keeps its whole
    // path.
    QTest::newRow("node outside /dev keeps its path")
        << QByteArray("DEVNAME=/tmp/ttyX|ID_VENDOR_ID=0403|ID_MODEL_ID=6001|ID_SERIAL_SHORT=A")
        << "\\\\?\\USB#VID_0403&PID_6001#A#" + kComClass
        << enumRoot + "USB\\VID_0403&PID_6001\\A\\Device Parameters" << "/tmp/ttyX";
}

void TestUsbInstance::ttyAnswers()
{
    QFETCH(QByteArray, recorded);
    QFETCH(QString, path);
    QFETCH(QString, key);
    QFETCH(QString, portName);

    const UdevProperties props = properties(recorded);
    const auto usb = platform::usbInstanceOfTty(props);
    // Rows with an empty path assert that no instance is found at all.
    QCOMPARE(usb.has_value(), !path.isEmpty());
    if (usb) {
        QCOMPARE(usb->interfacePath(platform::kComPortInterfaceClass), path);
        QCOMPARE(usb->deviceParametersKey(), key);
    }
    // The port name is checked for every row, whether or not a USB instance exists.
    QCOMPARE(platform::portNameOfTty(props), portName);
}

void TestUsbInstance::dfuPaths_data()
{
    QTest::addColumn<QByteArray>("recorded");
    QTest::addColumn<bool>("accessible");
    QTest::addColumn<QString>("path");

    QTest::newRow("bootloader with udev database")
        << QByteArray("DEVTYPE=usb_device|ID_VENDOR_ID=0483|ID_MODEL_ID=df11|ID_SERIAL_SHORT=3574364C3034")
        << true << "\\\\?\\USB#VID_0483&PID_DF11#3574364C3034#" + kDfuClass;
    // The kernel's PRODUCT supplies vendor and product with padding (483 becomes 0483), and BUSNUM
    // and DEVNUM form the instance id "0&001&004" when there is no serial number.
    QTest::newRow("bootloader from kernel properties")
        << QByteArray("DEVTYPE=usb_device|PRODUCT=483/df11/2200|BUSNUM=001|DEVNUM=004") << true
        << "\\\\?\\USB#VID_0483&PID_DF11#0&001&004#" + kDfuClass;
    // A device the user may not open gives no path even when its identities match.
    QTest::newRow("bootloader the user may not open")
        << QByteArray("DEVTYPE=usb_device|ID_VENDOR_ID=0483|ID_MODEL_ID=df11|ID_SERIAL_SHORT=X") << false
        << QString();
    // A different product gives no bootloader path.
    QTest::newRow("another device")
        << QByteArray("DEVTYPE=usb_device|ID_VENDOR_ID=0483|ID_MODEL_ID=5740|ID_SERIAL_SHORT=X") << true
        << QString();
    // PRODUCT needs all three slash-separated fields, so two are rejected.
    QTest::newRow("kernel product cut short")
        << QByteArray("DEVTYPE=usb_device|PRODUCT=483/df11|BUSNUM=001|DEVNUM=004") << true << QString();
    // Neither a serial number nor a bus position is left to build the instance id from.
    QTest::newRow("no serial number and no bus position")
        << QByteArray("DEVTYPE=usb_device|PRODUCT=483/df11/2200") << true << QString();
}

void TestUsbInstance::dfuPaths()
{
    QFETCH(QByteArray, recorded);
    QFETCH(bool, accessible);
    QFETCH(QString, path);

    // value_or turns an empty optional into the empty string that the rows expect.
    QCOMPARE(platform::dfuInterfacePathOfUsbDevice(properties(recorded), accessible).value_or(QString()), path);
}

void TestUsbInstance::serialIdentities_data()
{
    QTest::addColumn<QByteArray>("recorded");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");

    QTest::newRow("udev database") << QByteArray("ID_VENDOR_ID=0483|ID_MODEL_ID=5740|ID_SERIAL_SHORT=KYR.TILVARON_V1")
                                   << true << "KYR.TILVARON_V1" << 0x0483 << 0x5740;
    QTest::newRow("sysfs only") << QByteArray("ATTRS{idVendor}=0483|ATTRS{idProduct}=5740|ATTRS{serial}=KYR.TILVARON_V1")
                                << true << "KYR.TILVARON_V1" << 0x0483 << 0x5740;
    // The serial number as the device gives it: not made a path component.
    QTest::newRow("serial with a blank") << QByteArray("ATTRS{idVendor}=0403|ATTRS{idProduct}=6001|ATTRS{serial}=A B#1")
                                         << true << "A B#1" << 0x0403 << 0x6001;
    // ID_SERIAL_SHORT is preferred over ATTRS{serial} when both are given.
    QTest::newRow("udev's value first") << QByteArray("ID_SERIAL_SHORT=ONE|ATTRS{serial}=TWO|ID_VENDOR_ID=0483|ID_MODEL_ID=5740")
                                        << true << "ONE" << 0x0483 << 0x5740;
    // A missing serial number still yields an identity with an empty serial, unlike a missing
    // product or a bad vendor.
    QTest::newRow("no serial number") << QByteArray("ATTRS{idVendor}=0483|ATTRS{idProduct}=5740")
                                      << true << "" << 0x0483 << 0x5740;
    QTest::newRow("no product") << QByteArray("ATTRS{idVendor}=0483|ATTRS{serial}=KYR.TILVARON_V1")
                                << false << "" << 0 << 0;
    QTest::newRow("vendor not hexadecimal") << QByteArray("ATTRS{idVendor}=04g3|ATTRS{idProduct}=5740")
                                            << false << "" << 0 << 0;
    QTest::newRow("not on USB") << QByteArray("DEVNAME=/dev/ttyS0") << false << "" << 0 << 0;
}

void TestUsbInstance::serialIdentities()
{
    QFETCH(QByteArray, recorded);
    QFETCH(bool, found);
    QFETCH(QString, serialNumber);
    QFETCH(int, vendorId);
    QFETCH(int, productId);

    const auto identity = platform::usbSerialIdentityOfTty(properties(recorded));
    QCOMPARE(identity.has_value(), found);
    if (!identity)
        return;
    QCOMPARE(identity->serialNumber, serialNumber);
    QCOMPARE(int(identity->vendorId), vendorId);
    QCOMPARE(int(identity->productId), productId);
}

void TestUsbInstance::hardwareIds_data()
{
    QTest::addColumn<QByteArray>("recorded");
    QTest::addColumn<QString>("hardwareId");

    // The revision comes from ID_REVISION, from PRODUCT's third field padded to four digits (200
    // becomes 0200), or from ATTRS{bcdDevice}, and REV_ is left out when none is given.
    QTest::newRow("udev revision") << QByteArray("ID_VENDOR_ID=0483|ID_MODEL_ID=df11|ID_REVISION=2200")
                                   << "USB\\VID_0483&PID_DF11&REV_2200";
    QTest::newRow("kernel product with revision") << QByteArray("PRODUCT=483/df11/200")
                                                  << "USB\\VID_0483&PID_DF11&REV_0200";
    QTest::newRow("sysfs revision") << QByteArray("ATTRS{idVendor}=0483|ATTRS{idProduct}=df11|ATTRS{bcdDevice}=2200")
                                    << "USB\\VID_0483&PID_DF11&REV_2200";
    QTest::newRow("no revision") << QByteArray("ID_VENDOR_ID=0483|ID_MODEL_ID=df11") << "USB\\VID_0483&PID_DF11";
    // A vendor that is not hex makes the whole hardware ID fail.
    QTest::newRow("unreadable identity") << QByteArray("PRODUCT=zz/df11/2200") << QString();
}

void TestUsbInstance::hardwareIds()
{
    QFETCH(QByteArray, recorded);
    QFETCH(QString, hardwareId);

    QCOMPARE(platform::hardwareIdOfUsbDevice(properties(recorded)).value_or(QString()), hardwareId);
}

void TestUsbInstance::guidText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("canonical");

    QTest::newRow("COM-port class") << kComClass << true << kComClass;
    QTest::newRow("lower case") << kDfuClass.toLower() << true << kDfuClass;
    // The braces are required, and this row passes the 36 inner characters without them.
    QTest::newRow("no braces") << kComClass.mid(1, 36) << false << QString();
    QTest::newRow("one digit short") << QStringLiteral("{86E0D1E0-8089-11D0-9CE4-08003E301F7}") << false << QString();
    QTest::newRow("not hexadecimal") << QStringLiteral("{86E0D1E0-8089-11D0-9CE4-08003E301F7G}") << false << QString();
    // Every dash must stay in its place, so moving one digit across a dash is rejected even though
    // the length is unchanged.
    QTest::newRow("dash moved") << QStringLiteral("{86E0D1E08-089-11D0-9CE4-08003E301F73}") << false << QString();
    // A leading sign is refused even where a number parser would accept it.
    QTest::newRow("sign inside a field") << QStringLiteral("{+6E0D1E0-8089-11D0-9CE4-08003E301F73}") << false << QString();
}

void TestUsbInstance::guidText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, canonical);

    const auto guid = platform::Guid::fromString(text);
    QCOMPARE(guid.has_value(), valid);
    if (guid)
        QCOMPARE(guid->toString(), canonical);
}

void TestUsbInstance::interfaceClasses()
{
    QCOMPARE(platform::kComPortInterfaceClass.toString(), kComClass);
    QCOMPARE(platform::kDfuInterfaceClass.toString(), kDfuClass);
    // Parsing lower-case text yields a value equal to the constant, so Guid compares by value and
    // not by text.
    QCOMPARE(platform::Guid::fromString(kDfuClass.toLower()), platform::kDfuInterfaceClass);
}

QTEST_GUILESS_MAIN(TestUsbInstance)
#include "tst_usbinstance.moc"
