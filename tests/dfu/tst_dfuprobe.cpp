// Finding DFU interfaces: descriptor lists, string descriptors from odd devices, the probe.
#include "dfutestsupport.h"

#include "dfuprobe.h"
#include "dfureport.h"

#include <QtTest>

using Bytes = std::vector<uint8_t>;
// Lets QTest columns hold byte vectors, fake devices and replies.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(fakeusb::Device)
Q_DECLARE_METATYPE(fakeusb::Reply)

namespace {

QStringList recordedEvents()
{
    QStringList list;
    for (const std::string &e : dfutest::events)
        list << QString::fromStdString(e);
    return list;
}

// One line per record, in list order.
QStringList describeRecords()
{
    QStringList lines;
    // Follows next from dfuRoot. dfu or run comes from the dfuIfDfuMode flag; the rows expect
    // 'UNKNOWN' names for devices without string descriptors.
    for (const DfuInterface *d = dfuRoot; d; d = d->next)
        lines << QString::asprintf("%04x:%04x if%u alt%u %s xfer%u dfu%04x attr%02x mps%u q%02x '%s' '%s'",
                                   d->vendor, d->product, d->interface, d->altsetting,
                                   (d->flags & dfuIfDfuMode) ? "dfu" : "run", d->funcDfu.wTransferSize,
                                   d->funcDfu.bcdDFUVersion, d->funcDfu.bmAttributes,
                                   d->bMaxPacketSize0, d->quirks, d->altName, d->serialName);
    return lines;
}

// Builds one alternate setting. Other fields keep fakeusb's defaults, which the rows treat as a
// DFU interface; the "no DFU interface" row changes only its class.
fakeusb::AltSetting dfuAlt(uint8_t protocol, uint8_t alt = 0, Bytes extra = {}, uint8_t iInterface = 0)
{
    fakeusb::AltSetting a;
    a.bAlternateSetting = alt;
    a.bInterfaceProtocol = protocol;
    a.extra = std::move(extra);
    a.iInterface = iInterface;
    return a;
}

// One configuration with one interface holding the given alternate settings. configExtra becomes
// the configuration's own extra descriptors, where the probe also finds a functional descriptor.
fakeusb::Device deviceWith(uint16_t vendor, uint16_t product, std::vector<fakeusb::AltSetting> alts,
                           Bytes configExtra = {})
{
    fakeusb::Device d;
    d.idVendor = vendor;
    d.idProduct = product;
    fakeusb::Config c;
    c.extra = std::move(configExtra);
    c.interfaces = {std::move(alts)};
    d.configs = {c};
    return d;
}

} // namespace

class TestDfuProbe : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dfutest::resetAll();
        // resetAll leaves matchIfaceAltIndex alone, so each probe test sets it to 0 here.
        matchIfaceAltIndex = 0;
    }

    // The search is for type 0x21 with a 9-byte output. func is such a descriptor; other is a
    // 5-byte descriptor of another type, which the walk steps over by its length byte.
    void findDescriptor_data()
    {
        QTest::addColumn<Bytes>("list");
        QTest::addColumn<int>("result");
        QTest::addColumn<Bytes>("copied");
        QTest::addColumn<QStringList>("warnings");

        const Bytes func{9, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x08, 0x1A, 0x01};
        Bytes other{5, 0x24, 1, 2, 3};
        QTest::newRow("first") << func << 9 << func << QStringList{};
        Bytes both = other;
        both.insert(both.end(), func.begin(), func.end());
        QTest::newRow("after another") << both << 9 << func << QStringList{};
        // The descriptor claims 9 bytes but the list ends after 5, so the 5 present bytes are
        // copied and 5 is returned.
        QTest::newRow("cut by the list's end")
            << Bytes{9, 0x21, 0x0B, 0xFF, 0x00} << 5 << Bytes{9, 0x21, 0x0B, 0xFF, 0x00} << QStringList{};
        // A 12-byte descriptor is copied only up to the 9 bytes the output holds, and 9 is
        // returned.
        QTest::newRow("longer than asked") << Bytes{12, 0x21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << 9
                                           << Bytes{12, 0x21, 1, 2, 3, 4, 5, 6, 7} << QStringList{};
        // A zero length byte cannot move a walk by length forward, so the list is rejected with a
        // warning.
        QTest::newRow("zero length") << Bytes{0, 0x21, 1} << -1 << Bytes{}
                                     << QStringList{"Invalid descriptor list"};
        // One byte has no type byte to read: no match and no warning.
        QTest::newRow("one byte") << Bytes{9} << -1 << Bytes{} << QStringList{};
        QTest::newRow("not there") << other << -1 << Bytes{} << QStringList{};
        // The length 200 points past the 3-byte list and the only type seen is 0x24: no match, and
        // no warning.
        QTest::newRow("length walks past the end") << Bytes{200, 0x24, 0} << -1 << Bytes{} << QStringList{};
    }

    void findDescriptor()
    {
        QFETCH(Bytes, list);
        QFETCH(int, result);
        QFETCH(Bytes, copied);
        QFETCH(QStringList, warnings);

        // Exactly the list's size, so a read past it shows under AddressSanitizer.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[list.size()]);
        memcpy(exact.get(), list.data(), list.size());
        // Zeroed, and only the first copied.size() bytes are compared.
        uint8_t out[9] = {};
        QCOMPARE(dfuFindDescriptor(exact.get(), int(list.size()), 0x21, out, 9), result);
        QCOMPARE(Bytes(out, out + copied.size()), copied);
        QCOMPARE(recordedEvents(), warnings);
    }

    // Each row gives the replies for the language list (string 0) and for string 4. requests
    // counts the descriptor requests sent: 1 when the language list fails, so string 4 is never
    // asked for. A character beyond Latin-1 becomes '?', one byte per UTF-16 unit.
    void stringAscii_data()
    {
        QTest::addColumn<fakeusb::Reply>("langIds");
        QTest::addColumn<fakeusb::Reply>("string");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<int>("requests"); // descriptor requests sent

        const fakeusb::Reply en{fakeusb::languageIds(), 0};
        QTest::newRow("plain") << en << fakeusb::Reply{fakeusb::stringDescriptor(u"DFU in FS Mode"), 0}
                               << 14 << QByteArray("DFU in FS Mode") << QStringList{} << 2;
        QTest::newRow("latin-1 character") << en << fakeusb::Reply{fakeusb::stringDescriptor(u"caf\u00e9"), 0}
                                           << 4 << QByteArray("caf\xe9") << QStringList{} << 2;
        QTest::newRow("wider character") << en << fakeusb::Reply{fakeusb::stringDescriptor(u"5\u20ac"), 0}
                                         << 2 << QByteArray("5?") << QStringList{} << 2;
        // Length 7 leaves five bytes after the 2-byte header: two whole units, "AB", and a half
        // unit that is dropped.
        QTest::newRow("odd length keeps whole units")
            << en << fakeusb::Reply{{7, 3, 'A', 0, 'B', 0, 'C'}, 0} << 2 << QByteArray("AB") << QStringList{} << 2;
        // A length byte of 20 with 6 bytes received is patched down to 6, which leaves "AB".
        QTest::newRow("length byte beyond the answer")
            << en << fakeusb::Reply{{20, 3, 'A', 0, 'B', 0}, 0} << 2 << QByteArray("AB")
            << QStringList{"Patching string descriptor 4 length (was 20, received 6)"} << 2;
        QTest::newRow("empty string") << en << fakeusb::Reply{{2, 3}, 0} << 0 << QByteArray() << QStringList{} << 2;
        QTest::newRow("one byte") << en << fakeusb::Reply{{2}, 0} << -1 << QByteArray()
                                  << QStringList{"String descriptor 4 too short"} << 2;
        // The reply has 4 bytes, but its length byte of 1 is below the 2-byte header.
        QTest::newRow("length byte 1") << en << fakeusb::Reply{{1, 3, 'A', 0}, 0} << -1 << QByteArray()
                                       << QStringList{"String descriptor 4 too short"} << 2;
        QTest::newRow("wrong type") << en << fakeusb::Reply{{6, 2, 'A', 0, 'B', 0}, 0} << -1
                                    << QByteArray()
                                    << QStringList{"Malformed string descriptor 4, type = 0x02"} << 2;
        QTest::newRow("string stalled") << en << fakeusb::Reply{{}, LIBUSB_ERROR_PIPE} << int(LIBUSB_ERROR_PIPE)
                                        << QByteArray()
                                        << QStringList{"Failed to retrieve string descriptor 4"} << 2;
        QTest::newRow("language IDs stalled")
            << fakeusb::Reply{{}, LIBUSB_ERROR_PIPE} << fakeusb::Reply{} << int(LIBUSB_ERROR_PIPE)
            << QByteArray() << QStringList{"Failed to retrieve language identifiers"} << 1;
        // Three bytes cannot hold the header and one 16-bit language ID.
        QTest::newRow("language IDs short") << fakeusb::Reply{{4, 3, 0x09}, 0} << fakeusb::Reply{} << -1
                                            << QByteArray()
                                            << QStringList{"Broken LANGID string descriptor"} << 1;
        QTest::newRow("language IDs wrong type") << fakeusb::Reply{{4, 1, 0x09, 0x04}, 0} << fakeusb::Reply{}
                                                 << -1 << QByteArray()
                                                 << QStringList{"Broken LANGID string descriptor"} << 1;
    }

    void stringAscii()
    {
        QFETCH(fakeusb::Reply, langIds);
        QFETCH(fakeusb::Reply, string);
        QFETCH(int, result);
        QFETCH(QByteArray, text);
        QFETCH(QStringList, warnings);
        QFETCH(int, requests);

        fakeusb::Device device = deviceWith(0x0483, 0xDF11, {dfuAlt(2)});
        device.descriptors[{0x0300, 0}] = langIds;
        device.descriptors[{0x0304, 0x0409}] = string;
        fakeusb::plug(device);
        libusb_context *ctx = nullptr;
        QCOMPARE(libusb_init(&ctx), 0);
        libusb_device **list = nullptr;
        QCOMPARE(libusb_get_device_list(ctx, &list), ssize_t(1));
        libusb_device_handle *handle = nullptr;
        QCOMPARE(libusb_open(list[0], &handle), 0);

        char out[255];
        memset(out, 'x', sizeof out);
        // out was filled with 'x', so a string returned without a terminator would show as
        // trailing x characters in QByteArray(out).
        const int got = dfuGetStringDescriptorAscii(handle, 4, out, sizeof out);
        // Cleanup comes before the compares, since a failing QCOMPARE returns from the function
        // and would leave the handle and context open.
        libusb_close(handle);
        libusb_free_device_list(list, 1);
        libusb_exit(ctx);

        QCOMPARE(got, result);
        if (got >= 0)
            QCOMPARE(QByteArray(out), text);
        QCOMPARE(recordedEvents(), warnings);
        const std::vector<std::string> both{"0300 0000 255 1000", "0304 0409 255 1000"};
        // The first request is for string 0 with language 0, the second for string 4 in language
        // 0x0409; requests cuts the list after the first when the language list failed.
        QCOMPARE(fakeusb::descriptorRequests(),
                 std::vector<std::string>(both.begin(), both.begin() + requests));
    }

    void stringAsciiStopsAtTheOutputSize()
    {
        fakeusb::Device device = deviceWith(0x0483, 0xDF11, {dfuAlt(2)});
        device.descriptors[{0x0300, 0}] = {fakeusb::languageIds(), 0};
        device.descriptors[{0x0304, 0x0409}] = {fakeusb::stringDescriptor(u"ABCDEFGH"), 0};
        fakeusb::plug(device);
        libusb_device **list = nullptr;
        libusb_get_device_list(nullptr, &list);
        libusb_device_handle *handle = nullptr;
        libusb_open(list[0], &handle);
        char out[5];
        // Five bytes of output hold four characters and the terminator, so "ABCDEFGH" is cut to
        // "ABCD" and 4 is returned.
        const int got = dfuGetStringDescriptorAscii(handle, 4, out, sizeof out);
        libusb_close(handle);
        libusb_free_device_list(list, 1);
        QCOMPARE(got, 4);
        QCOMPARE(QByteArray(out), QByteArray("ABCD"));
    }

    // anyVendor sets probeVendor and probeProduct to -1 to probe every vendor; runtimeFilter goes
    // to both matchVendor and matchProduct.
    void probe_data()
    {
        QTest::addColumn<fakeusb::Device>("device");
        QTest::addColumn<int>("anyVendor"); // 1: probe every vendor
        QTest::addColumn<int>("runtimeFilter"); // matchVendor and matchProduct
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QStringList>("warnings");

        const Bytes dfuse = fakeusb::functionalDescriptor(0x0B, 2048, 0x011A);
        fakeusb::Device st = dfutest::bootloader(2048, {u"@Internal Flash  /0x08000000/16*001Kg",
                                                        u"@Option Bytes  /0x1FFFF800/01*016 e"});
        // Only alt 0 is recorded, though the interface has two. It is named by its string 4, with
        // the serial from string 3.
        QTest::newRow("bootloader with two alternate settings gives alt 0")
            << st << 0 << -1
            << QStringList{"0483:df11 if0 alt0 dfu xfer2048 dfu011a attr0b mps64 q00 "
                           "'@Internal Flash  /0x08000000/16*001Kg' '3276365B3334'"}
            << QStringList{};

        fakeusb::Device noFunc = deviceWith(0x0483, 0xDF11, {dfuAlt(2)});
        // Without a functional descriptor the record falls back to DFU 1.0, transfer size 0 and
        // attributes 0, with a warning.
        QTest::newRow("no functional descriptor anywhere: DFU 1.0, no transfer size")
            << noFunc << 0 << -1
            << QStringList{"0483:df11 if0 alt0 dfu xfer0 dfu0100 attr00 mps64 q00 'UNKNOWN' 'UNKNOWN'"}
            << QStringList{"Device has DFU interface, but has no DFU functional descriptor"};

        fakeusb::Device asked = deviceWith(0x0483, 0xDF11, {dfuAlt(2)});
        asked.descriptors[{0x2100, 0}] = {dfuse, 0};
        // Missing from the extras, the descriptor is fetched from the device under key 0x2100:
        // type 0x21, index 0.
        QTest::newRow("functional descriptor asked of the device")
            << asked << 0 << -1
            << QStringList{"0483:df11 if0 alt0 dfu xfer2048 dfu011a attr0b mps64 q00 'UNKNOWN' 'UNKNOWN'"}
            << QStringList{};

        fakeusb::Device wrongType = deviceWith(0x0483, 0xDF11, {dfuAlt(2)});
        wrongType.descriptors[{0x2100, 0}] = {{9, 0x04, 0x0B, 0xFF, 0, 0, 8, 0x1A, 1}, 0};
        // A reply of type 0x04 is rejected and the fallback above applies, with both warnings.
        QTest::newRow("device answers another descriptor")
            << wrongType << 0 << -1
            << QStringList{"0483:df11 if0 alt0 dfu xfer0 dfu0100 attr00 mps64 q00 'UNKNOWN' 'UNKNOWN'"}
            << QStringList{"bad DFU functional descriptor read 9/9, type 0x04",
                           "Device has DFU interface, but has no DFU functional descriptor"};

        fakeusb::Device dfu10 = deviceWith(0x0483, 0xDF11, {dfuAlt(2, 0, {7, 0x21, 0x03, 0xFF, 0, 0x00, 0x04})});
        // Seven bytes end before bcdDFUVersion, so DFU 1.0 is assumed. The transfer size bytes
        // 0x00 0x04 still give 0x0400 = 1024, and the attributes 0x03 are kept.
        QTest::newRow("seven bytes: DFU 1.0 keeps its transfer size")
            << dfu10 << 0 << -1
            << QStringList{"0483:df11 if0 alt0 dfu xfer1024 dfu0100 attr03 mps64 q00 'UNKNOWN' 'UNKNOWN'"}
            << QStringList{};

        fakeusb::Device cut = deviceWith(0x0483, 0xDF11, {dfuAlt(2, 0, {9, 0x21, 0x0B, 0xFF, 0, 0x00})});
        // Six bytes hold the attributes, 0x0B, but only the low byte of the transfer size, so the
        // size stays 0.
        QTest::newRow("descriptor cut short: no transfer size")
            << cut << 0 << -1
            << QStringList{"0483:df11 if0 alt0 dfu xfer0 dfu0100 attr0b mps64 q00 'UNKNOWN' 'UNKNOWN'"}
            << QStringList{};

        fakeusb::Device inConfig = deviceWith(0x0483, 0xDF11, {dfuAlt(2)}, dfuse);
        QTest::newRow("descriptor among the configuration's extras")
            << inConfig << 0 << -1
            << QStringList{"0483:df11 if0 alt0 dfu xfer2048 dfu011a attr0b mps64 q00 'UNKNOWN' 'UNKNOWN'"}
            << QStringList{};

        // With protocol 0 the descriptor's version decides: 0x011A is taken as DFU mode here, and
        // 0x0100 in the next row as run-time.
        QTest::newRow("protocol 0 on DfuSe is DFU mode")
            << deviceWith(0x0483, 0xDF11, {dfuAlt(0, 0, dfuse)}) << 0 << -1
            << QStringList{"0483:df11 if0 alt0 dfu xfer2048 dfu011a attr0b mps64 q00 'UNKNOWN' 'UNKNOWN'"}
            << QStringList{};
        QTest::newRow("protocol 0 on DFU 1.0 is run-time")
            << deviceWith(0x0483, 0xDF11, {dfuAlt(0, 0, {7, 0x21, 0x03, 0xFF, 0, 0x00, 0x04})}) << 0 << -1
            << QStringList{"0483:df11 if0 alt0 run xfer1024 dfu0100 attr03 mps64 q00 'UNKNOWN' 'UNKNOWN'"}
            << QStringList{};
        // matchVendor and matchProduct at 0x10000, with a protocol 1 interface, leave no record
        // and no warning.
        QTest::newRow("after a detach run-time interfaces are not recorded")
            << deviceWith(0x0483, 0xDF11, {dfuAlt(1, 0, dfuse)}) << 0 << 0x10000 << QStringList{}
            << QStringList{};

        fakeusb::Device locked = dfutest::bootloader();
        locked.openResult = LIBUSB_ERROR_ACCESS;
        // A device that fails to open is warned about, with the fake's device number 5, and is not
        // recorded.
        QTest::newRow("device that cannot be opened")
            << locked << 0 << -1 << QStringList{}
            << QStringList{"Cannot open DFU device 0483:df11 found on devnum 5 (LIBUSB_ERROR_ACCESS)"};

        // Without anyVendor, the 0x0483:0xDF11 filter from resetAll skips this device without a
        // warning.
        QTest::newRow("other makers are not looked at")
            << deviceWith(0x1D50, 0x6017, {dfuAlt(2, 0, dfuse)}) << 0 << -1 << QStringList{}
            << QStringList{};
        // Quirk value 1 shows as q01.
        QTest::newRow("poll-timeout quirk")
            << deviceWith(0x1D50, 0x5118, {dfuAlt(2, 0, dfuse)}) << 1 << -1
            << QStringList{"1d50:5118 if0 alt0 dfu xfer2048 dfu011a attr0b mps64 q01 'UNKNOWN' 'UNKNOWN'"}
            << QStringList{};
        fakeusb::Device maple = deviceWith(0x1EAF, 0x0003, {dfuAlt(2, 0, dfuse)});
        maple.bcdDevice = 0x0200;
        // With bcdDevice 0x0200 this device gets quirk 2, and its version is recorded as 0x0110
        // although its descriptor says 0x011A.
        QTest::newRow("forced DFU 1.1")
            << maple << 1 << -1
            << QStringList{"1eaf:0003 if0 alt0 dfu xfer2048 dfu0110 attr0b mps64 q02 'UNKNOWN' 'UNKNOWN'"}
            << QStringList{};
        // Under vendor 0x0B0E, protocol 0 with a DFU 1.0 descriptor is DFU mode, while the same
        // descriptor under 0x0483 was run-time.
        QTest::newRow("single-interface protocol 0 of 0x0B0E is DFU mode")
            << deviceWith(0x0B0E, 0x1234, {dfuAlt(0, 0, {7, 0x21, 0x03, 0xFF, 0, 0x00, 0x04})}) << 1 << -1
            << QStringList{"0b0e:1234 if0 alt0 dfu xfer1024 dfu0100 attr03 mps64 q00 'UNKNOWN' 'UNKNOWN'"}
            << QStringList{};
        fakeusb::AltSetting hid = dfuAlt(0);
        hid.bInterfaceClass = 3;
        QTest::newRow("no DFU interface") << deviceWith(0x0483, 0xDF11, {hid}) << 0 << -1 << QStringList{}
                                          << QStringList{};
        fakeusb::Device noConfig = dfutest::bootloader();
        noConfig.configs[0].getResult = LIBUSB_ERROR_IO;
        // An unreadable configuration leaves no record and no warning.
        QTest::newRow("unreadable configuration") << noConfig << 0 << -1 << QStringList{} << QStringList{};
    }

    void probe()
    {
        QFETCH(fakeusb::Device, device);
        QFETCH(int, anyVendor);
        QFETCH(int, runtimeFilter);
        QFETCH(QStringList, records);
        QFETCH(QStringList, warnings);

        if (anyVendor) {
            probeVendor = -1;
            probeProduct = -1;
        }
        matchVendor = runtimeFilter;
        matchProduct = runtimeFilter;
        fakeusb::plug(device);
        dfuProbeDevices(nullptr);
        // The records are described before dfuFreeDevices, which empties the list that
        // describeRecords walks.
        const QStringList got = describeRecords();
        dfuFreeDevices();

        QCOMPARE(got, records);
        QCOMPARE(recordedEvents(), warnings);
        QVERIFY(!dfuRoot);
        // Every device reference, open handle and configuration descriptor that the probe took
        // must have been given back.
        QCOMPARE(fakeusb::leakedReferences(), 0);
        QCOMPARE(fakeusb::openHandles(), 0);
        QCOMPARE(fakeusb::liveConfigDescriptors(), 0);
    }

    void outOfMemoryGivesTheDeviceListBack()
    {
        fakeusb::plug(dfutest::bootloader());
        fakeusb::plug(dfutest::bootloader());
        // The first record is made, the second is not.
        dfutest::failAllocationsAfter(1);
        int code = 0;
        // The fatal error is caught here, in-process, so the one record already made can be
        // checked and freed afterwards.
        try {
            dfuProbeDevices(nullptr);
        } catch (const DfuFatalError &error) {
            code = error.code;
        }
        QCOMPARE(code, dfuExitSoftware);
        // The first record stays on the list and the second was never made; the fake's counts
        // after freeing show that the probe gave back what it took for both devices.
        QVERIFY(dfuRoot && !dfuRoot->next);
        dfuFreeDevices();
        QCOMPARE(fakeusb::leakedReferences(), 0);
        QCOMPARE(fakeusb::openHandles(), 0);
        QCOMPARE(fakeusb::liveConfigDescriptors(), 0);
    }

    // Each new record goes to the head: the device plugged second, at address 9, comes first. Both
    // records show bus 1, which bootloader() leaves at the fake's default.
    void listRunsFromLastFoundToFirst()
    {
        fakeusb::Device first = dfutest::bootloader();
        first.deviceAddress = 7;
        fakeusb::Device second = dfutest::bootloader();
        second.deviceAddress = 9;
        fakeusb::plug(first);
        fakeusb::plug(second);
        dfuProbeDevices(nullptr);
        QVERIFY(dfuRoot && dfuRoot->next && !dfuRoot->next->next);
        QCOMPARE(int(dfuRoot->devnum), 9);
        QCOMPARE(int(dfuRoot->next->devnum), 7);
        QCOMPARE(int(dfuRoot->busnum), 1);
        dfuFreeDevices();
        QCOMPARE(fakeusb::leakedReferences(), 0);
    }

    void quirks_data()
    {
        QTest::addColumn<uint>("vendor");
        QTest::addColumn<uint>("product");
        QTest::addColumn<uint>("bcdDevice");
        QTest::addColumn<uint>("quirks");

        // The rows pin range edges and revision checks. Products 0x5117 and 0x5126 get quirk 1 and
        // 0x5127 none; 0x1EAF:0x0003 gets quirk 2 at revision 0x0200 but not at 0x0201;
        // 0x0908:0x02C5 gets quirk 1 at revision 0 but not at 1. The value 0x1C combines 0x04,
        // 0x08 and 0x10.
        QTest::newRow("stm32 bootloader") << 0x0483u << 0xDF11u << 0x2200u << 0u;
        QTest::newRow("openmoko low") << 0x1D50u << 0x5117u << 0u << 1u;
        QTest::newRow("openmoko high") << 0x1D50u << 0x5126u << 0u << 1u;
        QTest::newRow("openmoko above") << 0x1D50u << 0x5127u << 0u << 0u;
        QTest::newRow("1457 range") << 0x1457u << 0x5120u << 0u << 1u;
        QTest::newRow("16c0 076b") << 0x16C0u << 0x076Bu << 0u << 1u;
        QTest::newRow("1eaf 0003 rev 0200") << 0x1EAFu << 0x0003u << 0x0200u << 2u;
        QTest::newRow("1eaf 0003 other rev") << 0x1EAFu << 0x0003u << 0x0201u << 0u;
        QTest::newRow("0908 02c5 rev 0") << 0x0908u << 0x02C5u << 0u << 1u;
        QTest::newRow("0908 02c5 rev 1") << 0x0908u << 0x02C5u << 1u << 0u;
        QTest::newRow("0763 2806") << 0x0763u << 0x2806u << 0x1234u << 1u;
        QTest::newRow("gd32vf103") << 0x28E9u << 0x0189u << 0u << 0x1Cu;
    }

    void quirks()
    {
        QFETCH(uint, vendor);
        QFETCH(uint, product);
        QFETCH(uint, bcdDevice);
        QFETCH(uint, quirks);
        // The columns are uint, so the values are cast to the function's 16-bit arguments.
        QCOMPARE(uint(dfuQuirks(uint16_t(vendor), uint16_t(product), uint16_t(bcdDevice))), quirks);
    }
};

QTEST_APPLESS_MAIN(TestDfuProbe)
#include "tst_dfuprobe.moc"
