// Loading firmware files (DFU suffix with its CRC, vendor prefixes) and the progress bar.
#include "dfutestsupport.h"

#include "dfufile.h"
#include "dfuprogress.h"
#include "dfureport.h"

#include <QtTest>

#include <cstdio>

using Bytes = std::vector<uint8_t>;
// Lets QTest columns hold byte vectors.
Q_DECLARE_METATYPE(Bytes)

namespace {

const QString announcement =
    "A valid DFU suffix will be required in a future release of the download engine";

struct SuffixFields {
    uint16_t bcdDevice = 0x0200;
    uint16_t idProduct = 0xDF11;
    uint16_t idVendor = 0x0483;
    uint16_t bcdDFU = 0x0100;
    uint8_t bLength = 16;
    bool goodCrc = true;
};

void putLe16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Appends a 16-byte suffix: four 16-bit fields, "UFD", the length byte and a CRC over everything
// before it. bLength is written but the suffix stays 16 bytes, so bLength 20 makes the loader
// count four body bytes into it. A bad CRC differs only in its lowest bit. For example, 100 raw
// bytes become 116.
Bytes withSuffix(Bytes body, const SuffixFields &f = {})
{
    putLe16(body, f.bcdDevice);
    putLe16(body, f.idProduct);
    putLe16(body, f.idVendor);
    putLe16(body, f.bcdDFU);
    body.push_back('U');
    body.push_back('F');
    body.push_back('D');
    body.push_back(f.bLength);
    uint32_t crc = dfuCrc32(0xFFFFFFFFu, body.data(), body.size());
    if (!f.goodCrc)
        crc ^= 1;
    for (int i = 0; i < 4; ++i)
        body.push_back(uint8_t(crc >> (8 * i)));
    return body;
}

Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

QStringList recordedEvents(const std::vector<std::string> &events)
{
    QStringList list;
    for (const std::string &e : events)
        list << QString::fromStdString(e);
    return list;
}

} // namespace

class TestDfuFile : public QObject
{
    Q_OBJECT

private slots:
    void init() { dfutest::resetAll(); }

    // The suffix's CRC is therefore compared uninverted, which is how withSuffix writes it.
    void crcWorkedExample()
    {
        // The IEEE check value 0xCBF43926 before its final inversion.
        const char *text = "123456789";
        QCOMPARE(dfuCrc32(0xFFFFFFFFu, reinterpret_cast<const uint8_t *>(text), 9), 0x340BC6D9u);
    }

    // A file with no valid suffix keeps the IDs at 0xFFFF and bcdDFU at 0, and each suffix warning
    // is followed by the announcement. prefixType 1 and 2 are the two prefix kinds that the rows
    // below set up.
    void load_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<int>("prefix");
        QTest::addColumn<int>("suffix");
        QTest::addColumn<uint>("prefixType");
        QTest::addColumn<uint>("lmdfuAddress");
        QTest::addColumn<uint>("bcdDFU");
        QTest::addColumn<uint>("idVendor");
        QTest::addColumn<uint>("idProduct");
        QTest::addColumn<uint>("bcdDevice");
        QTest::addColumn<QStringList>("warnings");

        const QStringList noSignature{"Warning: Invalid DFU suffix signature", announcement};
        const Bytes raw = dfutest::pattern(100, 7);
        QTest::newRow("raw image") << raw << 0 << 0 << 0u << 0u << 0u << 0xFFFFu << 0xFFFFu
                                   << 0xFFFFu << noSignature;
        // One byte short of a 16-byte suffix.
        QTest::newRow("15 bytes") << Bytes(15, 0x55) << 0 << 0 << 0u << 0u << 0u << 0xFFFFu
                                  << 0xFFFFu << 0xFFFFu
                                  << QStringList{"Warning: File too short for DFU suffix", announcement};
        // The whole file is the suffix: size 16, suffix 16, no body.
        QTest::newRow("16 bytes: only a suffix")
            << withSuffix({}) << 0 << 16 << 0u << 0u << 0x0100u << 0x0483u << 0xDF11u << 0x0200u
            << QStringList{};
        SuffixFields dfuse;
        dfuse.bcdDFU = 0x011A;
        QTest::newRow("suffix with IDs")
            << withSuffix(raw, dfuse) << 0 << 16 << 0u << 0u << 0x011Au << 0x0483u << 0xDF11u
            << 0x0200u << QStringList{};
        SuffixFields badCrc;
        badCrc.goodCrc = false;
        // The signature is there, but with a bad CRC the suffix counts as absent: suffix size 0
        // and wildcard IDs.
        QTest::newRow("wrong CRC keeps the wildcards")
            << withSuffix(raw, badCrc) << 0 << 0 << 0u << 0u << 0u << 0xFFFFu << 0xFFFFu << 0xFFFFu
            << QStringList{"Warning: DFU suffix CRC does not match", announcement};
        SuffixFields longer;
        longer.bLength = 20;
        // The suffix size comes from bLength, 20, not from the 16 bytes written.
        QTest::newRow("longer suffix") << withSuffix(raw, longer) << 0 << 20 << 0u << 0u << 0x0100u
                                       << 0x0483u << 0xDF11u << 0x0200u << QStringList{};

        // TI Stellaris: 01 00, address / 1024, then the payload length.
        const Bytes tiHeader{0x01, 0x00, 0x02, 0x00, 100, 0, 0, 0};
        // Address 0x0002 × 1024 = 2048, and the length 100 equals the raw body's size, so the 8
        // bytes count as a prefix of type 1.
        QTest::newRow("TI Stellaris prefix before a suffix")
            << withSuffix(concat(tiHeader, raw)) << 8 << 16 << 1u << 2048u << 0x0100u << 0x0483u
            << 0xDF11u << 0x0200u << QStringList{};
        const Bytes tiWrongLength{0x01, 0x00, 0x02, 0x00, 99, 0, 0, 0};
        // A length of 99 against a 100-byte body gives no prefix, so the file is a raw image.
        QTest::newRow("TI start with the wrong length is none")
            << concat(tiWrongLength, raw) << 0 << 0 << 0u << 0u << 0u << 0xFFFFu << 0xFFFFu
            << 0xFFFFu << noSignature;
        // These two leading bytes make a 16-byte prefix of type 2.
        QTest::newRow("NXP LPC prefix") << concat({0x1A, 0x3F}, raw) << 16 << 0 << 2u << 0u << 0u
                                        << 0xFFFFu << 0xFFFFu << 0xFFFFu << noSignature;
        // Only the low six bits are compared: 0xDA & 0x3F = 0x1A and 0xFF & 0x3F = 0x3F.
        QTest::newRow("NXP LPC by the low six bits")
            << concat({0xDA, 0xFF}, raw) << 16 << 0 << 2u << 0u << 0u << 0xFFFFu << 0xFFFFu
            << 0xFFFFu << noSignature;
        // Ten bytes cannot hold the 16-byte prefix, so none is taken.
        QTest::newRow("NXP LPC start in a file shorter than the prefix")
            << Bytes{0x1A, 0x3F, 1, 2, 3, 4, 5, 6, 7, 8} << 0 << 0 << 0u << 0u << 0u << 0xFFFFu
            << 0xFFFFu << 0xFFFFu
            << QStringList{"Warning: File too short for DFU suffix", announcement};
    }

    // Optional requirements let the loader return, so it runs in-process. firmware holds the whole
    // file with its prefix and suffix, and the test frees it.
    void load()
    {
        QFETCH(Bytes, bytes);
        QFETCH(int, prefix);
        QFETCH(int, suffix);
        QFETCH(uint, prefixType);
        QFETCH(uint, lmdfuAddress);
        QFETCH(uint, bcdDFU);
        QFETCH(uint, idVendor);
        QFETCH(uint, idProduct);
        QFETCH(uint, bcdDevice);
        QFETCH(QStringList, warnings);

        const std::string name = dfutest::writeTempFile(bytes);
        DfuFile file{};
        file.name = name.c_str();
        dfuLoadFile(&file, requirementOptional, requirementOptional);

        QCOMPARE(file.size.total, int(bytes.size()));
        QVERIFY(memcmp(file.firmware, bytes.data(), bytes.size()) == 0);
        QCOMPARE(file.size.prefix, prefix);
        QCOMPARE(file.size.suffix, suffix);
        QCOMPARE(uint(file.prefixType), prefixType);
        QCOMPARE(uint(file.lmdfuAddress), lmdfuAddress);
        QCOMPARE(uint(file.bcdDFU), bcdDFU);
        QCOMPARE(uint(file.idVendor), idVendor);
        QCOMPARE(uint(file.idProduct), idProduct);
        QCOMPARE(uint(file.bcdDevice), bcdDevice);
        QCOMPARE(recordedEvents(dfutest::events), warnings);
        free(file.firmware);
    }

    // As the rows show, 0 means the part must be absent, 1 required and 2 optional. Each row ends
    // in a fatal error, so fatal() runs the loader in a child.
    void fatal_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<int>("suffixRequirement");
        QTest::addColumn<int>("prefixRequirement");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("events");

        const Bytes raw = dfutest::pattern(64, 3);
        SuffixFields short15;
        short15.bLength = 15;
        SuffixFields tooLong;
        tooLong.bLength = 200;
        // 15 is below the 16-byte minimum and is fatal even with both parts optional.
        QTest::newRow("suffix length 15, even when optional")
            << withSuffix(raw, short15) << 2 << 2 << 65 << QStringList{"Unsupported DFU suffix length 15"};
        // 200 exceeds the file's 80 bytes: 64 of body and 16 of suffix.
        QTest::newRow("suffix longer than the file")
            << withSuffix(raw, tooLong) << 2 << 2 << 65 << QStringList{"Invalid DFU suffix length 200"};
        QTest::newRow("suffix required") << raw << 1 << 2 << 65
                                         << QStringList{"Invalid DFU suffix signature",
                                                        "Valid DFU suffix needed"};
        QTest::newRow("suffix must be absent")
            << withSuffix(raw) << 0 << 2 << 65
            << QStringList{"Please remove existing DFU suffix before adding a new one.\n"};
        QTest::newRow("prefix required") << withSuffix(raw) << 2 << 1 << 65
                                         << QStringList{"Valid DFU prefix needed"};
        QTest::newRow("prefix must be absent")
            << withSuffix(concat({0x1A, 0x3F}, raw)) << 2 << 0 << 65
            << QStringList{"A prefix already exists, please delete it first"};
    }

    // On failure QVERIFY2 prints the outcome's code, events and mismatches.
    void fatal()
    {
        QFETCH(Bytes, bytes);
        QFETCH(int, suffixRequirement);
        QFETCH(int, prefixRequirement);
        QFETCH(int, code);
        QFETCH(QStringList, events);

        const std::string name = dfutest::writeTempFile(bytes);
        const dfutest::Outcome outcome = dfutest::runInChild([&] {
            DfuFile file{};
            file.name = name.c_str();
            dfuLoadFile(&file, suffixRequirement, prefixRequirement);
            return 0;
        });
        QVERIFY2(outcome.exited, outcome.describe().c_str());
        QCOMPARE(outcome.code, code);
        QCOMPARE(recordedEvents(outcome.events), events);
    }

    // A file that cannot be opened ends the loader with code 66, not the 65 of the format errors.
    void missingFile()
    {
        const dfutest::Outcome outcome = dfutest::runInChild([] {
            DfuFile file{};
            file.name = "/nonexistent/Tilvaron.bin";
            dfuLoadFile(&file, requirementOptional, requirementOptional);
            return 0;
        });
        QVERIFY(outcome.exited);
        QCOMPARE(outcome.code, 66);
        QCOMPARE(recordedEvents(outcome.events),
                 QStringList{"Could not open file /nonexistent/Tilvaron.bin for reading"});
    }

    // The bar is 25 marks wide and rounds down: 2048 of 4096 gives 12.5, drawn as 12. Only a full
    // count adds the done line; 30 of 10 draws 24 marks at 96% and no done line.
    void progressBar_data()
    {
        QTest::addColumn<qulonglong>("curr");
        QTest::addColumn<qulonglong>("max");
        QTest::addColumn<QString>("drawn");

        QTest::newRow("nothing of nothing") << 0ull << 0ull
                                            << "\rDownload\t[                         ]   0%            0 bytes";
        QTest::newRow("half") << 2048ull << 4096ull
                              << "\rDownload\t[============             ]  50%         2048 bytes";
        QTest::newRow("full") << 43528ull << 43528ull
                              << "\rDownload\t[=========================] 100%        43528 bytes\nDownload done.\n";
        QTest::newRow("more than the maximum") << 30ull << 10ull
                                               << "\rDownload\t[======================== ]  96%           30 bytes";
    }

    // resetAll runs before the compare, so dfuNarrative no longer points at the closed capture
    // file when QCOMPARE returns early on a mismatch. The zeroed buffer keeps the text terminated.
    void progressBar()
    {
        QFETCH(qulonglong, curr);
        QFETCH(qulonglong, max);
        QFETCH(QString, drawn);

        FILE *capture = tmpfile();
        dfuNarrative = capture;
        dfuProgressBar("Download", curr, max);
        rewind(capture);
        char text[256] = {};
        fread(text, 1, sizeof text - 1, capture);
        fclose(capture);
        dfutest::resetAll();
        QCOMPARE(QString::fromLatin1(text), drawn);
    }

    void progressHookSeesEveryReportButBarIsThrottled()
    {
        FILE *capture = tmpfile();
        dfuNarrative = capture;
        dfuProgressBar("Erase   ", 0, 1);
        dfuProgressBar("Erase   ", 0, 5000); // same bar length, same second: not drawn
        dfuProgressBar("Erase   ", 2048, 5000);
        // ftell gives the bytes written: 1 + 8 + 1 + 27 + 5 + 13 + 6 = 61 per bar, drawn for the
        // first and third calls.
        const long written = ftell(capture);
        fclose(capture);
        const std::vector<dfutest::Progress> expected{
            {"Erase   ", 0, 1}, {"Erase   ", 0, 5000}, {"Erase   ", 2048, 5000}};
        const std::vector<dfutest::Progress> got = dfutest::progress;
        dfutest::resetAll();
        QVERIFY(got == expected);
        // Two bars of 61 characters each ("\r", phase, tab, bar, percentage, count).
        QCOMPARE(written, 2L * 61);
    }
};

QTEST_APPLESS_MAIN(TestDfuFile)
#include "tst_dfufile.moc"
