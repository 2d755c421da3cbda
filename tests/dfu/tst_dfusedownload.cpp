// The download from the entry on: device states, the DfuSe erase and write passes byte for byte
// against the script, special commands and their polling, the failures that end a download (and
// only the download), the bounds on waiting, and a clean start for the next download.
#include "dfutestsupport.h"

#include "dfu.h"
#include "dfuse.h"
#include "dfuselayout.h"

#include "dfureport.h"

#include <QSemaphore>
#include <QtTest>

#include <functional>
#include <thread>

using fakeusb::Exchange;
using Bytes = std::vector<uint8_t>;
using Setup = std::function<void()>;
// These declarations let Setup, Bytes and Exchange vectors serve as QTest data columns and QFETCH
// targets; without them addColumn and QFETCH on these types would not compile.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(std::vector<fakeusb::Exchange>)

namespace {

// This is the base address for every scripted address below, and each layout used here starts at
// it.
constexpr uint32_t flash = 0x08000000;
// This command byte leads a DfuSe set-address request in the scripts; abortAndLeave sends it again
// before the leave request.
constexpr uint8_t setAddress = 0x21;
// This command byte leads a page erase; pollTimeouts also sends it alone, with no address, as the
// mass erase request.
constexpr uint8_t erasePage = 0x41;

// Converts the fakes' std::string logs to a QStringList so that QCOMPARE prints the entries that
// differ; an empty input gives an empty list.
QStringList recorded(const std::vector<std::string> &lines)
{
    QStringList list;
    for (const std::string &e : lines)
        list << QString::fromStdString(e);
    return list;
}

// Copies `length` bytes starting at `offset`, and the caller must keep offset + length within the
// vector. Callers clip the last chunk with std::min, so that for example slice(image, 4096, 904)
// takes the tail of a 5000-byte image.
Bytes slice(const Bytes &bytes, size_t offset, size_t length)
{
    return Bytes(bytes.begin() + long(offset), bytes.begin() + long(offset + length));
}

// These two events come first when a plain image file, with no DFU suffix, is downloaded, so
// expected event lists start with them.
const QStringList suffixWarnings{
    "Warning: Invalid DFU suffix signature",
    "A valid DFU suffix will be required in a future release of the download engine"};

// After the write pass: back to idle, the address again, and the leave request.
std::vector<Exchange> abortAndLeave()
{
    // The leave is an empty download with block number 2, answered with dfuMANIFEST.
    // leaveAnsweredWithIdle and deviceGoneAfterTheLeaveRequestIsSuccess edit this final status
    // answer through script.back().
    std::vector<Exchange> script{dfutest::abortRequest(), dfutest::getStatus(stateDfuIdle)};
    dfutest::append(script, dfutest::special(setAddress, flash));
    script.push_back(dfutest::dnload(2, {}));
    script.push_back(dfutest::getStatus(stateDfuManifest));
    return script;
}

// An image of one chunk and one page, from a device found in dfuIDLE.
std::vector<Exchange> oneChunkDownload(const Bytes &image)
{
    // The first exchange is the status read made on entry, with the device already in dfuIDLE. The
    // script then erases the one page at flash, sets the address there, writes the whole image as
    // one chunk and leaves, so it only fits images no bigger than one chunk and one page of the
    // plugged device.
    std::vector<Exchange> script{dfutest::getStatus(stateDfuIdle)};
    dfutest::append(script, dfutest::special(erasePage, flash));
    dfutest::append(script, dfutest::special(setAddress, flash));
    dfutest::append(script, dfutest::chunk(image));
    dfutest::append(script, abortAndLeave());
    return script;
}

// Writes the image to a temporary file and returns its path, which dfuDownloadFile takes as its
// argument.
std::string imageFile(const Bytes &image)
{
    return dfutest::writeTempFile(image);
}

// An open bootloader interface with its layout, for the DfuSe operations on their own.
struct OpenInterface {
    // The device list is owned here until the destructor frees it with unref set to 1; the
    // constructor takes list[0], so exactly one plugged device is expected.
    libusb_device **list = nullptr;
    // This starts zeroed; the constructor fills dev, devHandle and memLayout, and tests may set
    // other fields such as altsetting themselves.
    DfuInterface dif{};

    explicit OpenInterface(const char *layout)
    {
        fakeusb::plug(dfutest::bootloader());
        libusb_get_device_list(nullptr, &list);
        dif.dev = list[0];
        libusb_open(dif.dev, &dif.devHandle);
        // The layout uses the DfuSe string form: "@F/0x08000000/16*1Kg" is sixteen 1 KiB pages,
        // and the element rows treat the letter 'e' as not erasable and 'g' as erasable.
        dif.memLayout = dfuseParseMemoryLayout(layout);
    }
    ~OpenInterface()
    {
        // Releases happen in the reverse order of acquisition: layout, then handle, then the list,
        // whose devices are unreferenced by the second argument.
        dfuseFreeLayout(dif.memLayout);
        libusb_close(dif.devHandle);
        libusb_free_device_list(list, 1);
    }
};


// A DfuSe container: one target for alternate setting `alt` with the given elements.
Bytes dfuseFile(uint8_t alt, const std::vector<std::pair<uint32_t, Bytes>> &elements, uint8_t version = 1)
{
    // Appends v low byte first, so that 0x08000000 becomes 00 00 00 08.
    auto le32 = [](Bytes &b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    Bytes body;
    // Each element is its 4-byte address, its 4-byte length and then its data, with no padding
    // between elements.
    for (const auto &[address, data] : elements) {
        le32(body, address);
        le32(body, uint32_t(data.size()));
        body.insert(body.end(), data.begin(), data.end());
    }
    // The header is the five signature letters plus the format revision byte; a version of 2
    // produces the unsupported-revision case.
    Bytes file{'D', 'f', 'u', 'S', 'e', version};
    le32(file, 0);
    // The target count is always 1, so the builder holds a single target.
    file.push_back(1);
    // After "Target" come the alternate setting byte and a 4-byte flag of 1 marking the target as
    // named.
    Bytes target{'T', 'a', 'r', 'g', 'e', 't', alt, 1, 0, 0, 0};
    // sizeof counts the terminating NUL, so the name is copied with it.
    const char name[] = "ST...";
    target.insert(target.end(), name, name + sizeof name);
    // Padding to 266 bytes makes the 11 header bytes plus a 255-byte name field, which puts the
    // target size at offset 266 and the element count at offset 270 of the target.
    target.resize(266, 0);
    // The target size counts only the element bytes, headers included, and not the 274-byte target
    // header.
    le32(target, uint32_t(body.size()));
    le32(target, uint32_t(elements.size()));
    file.insert(file.end(), target.begin(), target.end());
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

} // namespace

class TestDfuseDownload : public QObject
{
    Q_OBJECT

private slots:
    // This runs before every test function and before each data row, so globals, fakes and
    // recorded logs start empty each time.
    void init() { dfutest::resetAll(); }

    void embeddedStyleImageByteForByte()
    {
        // 5000 bytes in 2048-byte chunks over 1 KiB pages: five pages erased upwards, the
        // 904-byte chunk written first and the chunk at the flash start last.
        const Bytes image = dfutest::pattern(5000);
        // The first argument matches the 2048-byte chunks written below. The second descriptor
        // names a second alternate setting, and the calls expected below show that only setting 0
        // is selected.
        fakeusb::plug(dfutest::bootloader(2048, {u"@Internal Flash  /0x08000000/16*001Kg",
                                                 u"@Option Bytes  /0x1FFFF800/01*016 e"}));
        std::vector<Exchange> script{dfutest::getStatus(stateDfuIdle)};
        // 5000 bytes over 1 KiB pages reach into ceil(5000/1024) = 5 pages, so five erases are
        // sent, 0x400 apart.
        for (uint32_t page : {0x08000000u, 0x08000400u, 0x08000800u, 0x08000C00u, 0x08001000u})
            dfutest::append(script, dfutest::special(erasePage, page));
        // Writing goes from the highest chunk down to offset 0. The min clips the top chunk to
        // 5000 - 4096 = 904 bytes, while the others stay at 2048.
        for (uint32_t offset : {4096u, 2048u, 0u}) {
            dfutest::append(script, dfutest::special(setAddress, flash + offset));
            dfutest::append(script, dfutest::chunk(slice(image, offset, std::min<size_t>(2048, 5000 - offset))));
        }
        dfutest::append(script, abortAndLeave());
        fakeusb::setScript(script);

        const std::string name = imageFile(image);
        QCOMPARE(dfuDownloadFile(name.c_str()), 0);

        QCOMPARE(recorded(fakeusb::mismatches()), QStringList{});
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
        // Erase reports start at (0, 1) and then advance by chunk start (0, 2048, 4096) up to
        // 5000. Download reports add up the bytes written, 904 then 904 + 2048 = 2952 then 5000,
        // and the final (5000, 5000) appears twice.
        const std::vector<dfutest::Progress> progress{
            {"Erase   ", 0, 1},    {"Erase   ", 0, 5000},    {"Erase   ", 2048, 5000},
            {"Erase   ", 4096, 5000}, {"Erase   ", 5000, 5000}, {"Download", 0, 1},
            {"Download", 904, 5000}, {"Download", 2952, 5000}, {"Download", 5000, 5000},
            {"Download", 5000, 5000}};
        QVERIFY(dfutest::progress == progress);
        // The last bytes_sent of 0 is the empty leave request from abortAndLeave.
        QCOMPARE(recorded(dfutest::events),
                 (suffixWarnings + QStringList{"bytes_sent 904", "bytes_sent 2048", "bytes_sent 2048",
                                               "bytes_sent 0"}));
        // The device is opened and closed once before it is opened again; only the second open
        // claims interface 0 and selects alternate setting 0.
        QCOMPARE(recorded(fakeusb::calls()),
                 (QStringList{"open 0483:df11", "close", "open 0483:df11", "claim 0", "altsetting 0 0",
                              "close"}));
        // No device reference, handle or libusb context survives the download, and the root
        // pointer is cleared.
        QCOMPARE(fakeusb::leakedReferences(), 0);
        QCOMPARE(fakeusb::openHandles(), 0);
        QVERIFY(!fakeusb::contextAlive());
        QVERIFY(!dfuRoot);
        // Nothing of this download is left for the next one.
        QCOMPARE(matchIfaceAltIndex, -1);
        // lastErasedPage is back at 1, which is not the address of any erased page, so the next
        // download cannot take a page as already erased.
        QCOMPARE(lastErasedPage, 1u);
        QCOMPARE(dfuseOptAddressPresent, 0);
        QCOMPARE(dfuseOptLeave, 0);
    }

    // Each row drives dfuseDownloadElement directly at flash. It scripts the erases first, then
    // each write from the highest offset down, chunked by transferSize.
    void element_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("transferSize");
        QTest::addColumn<int>("force");
        QTest::addColumn<int>("massErase");
        QTest::addColumn<QList<uint>>("erases");
        QTest::addColumn<QList<uint>>("writeOffsets");
        QTest::addColumn<QList<qulonglong>>("eraseReports"); // between (0, 1) and (S, S)

        // Chunks start at 0, 1536 and 3072. The second chunk ends at 1536 + 1535 = 0xBFF, inside
        // page 1, so that page is erased at that address; the third chunk, at 3072..4095, lies in
        // page 1 already erased.
        QTest::newRow("chunk crossing a page erases both")
            << "@F/0x08000000/8*2Kg" << 4096 << 1536 << 0 << 0
            << QList<uint>{0x08000000, 0x08000BFF} << QList<uint>{3072, 1536, 0}
            << QList<qulonglong>{0, 1536, 3072};
        // Both 1024-byte chunks lie in the first 4 KiB page, so it is erased once while each chunk
        // still gets an erase report.
        QTest::newRow("two chunks in one page erase it once")
            << "@F/0x08000000/4*4Kg" << 2048 << 1024 << 0 << 0 << QList<uint>{0x08000000}
            << QList<uint>{1024, 0} << QList<qulonglong>{0, 1024};
        // Each 2048-byte chunk covers two 1 KiB pages, which makes four erases, and 4096 bytes
        // split into exactly two chunks.
        QTest::newRow("multiple of the transfer size: full chunks only")
            << "@F/0x08000000/16*1Kg" << 4096 << 2048 << 0 << 0
            << QList<uint>{0x08000000, 0x08000400, 0x08000800, 0x08000C00} << QList<uint>{2048, 0}
            << QList<qulonglong>{0, 2048};
        // With 3000 bytes the top chunk at 2048 holds 952 bytes; the layout allows no erase, so
        // only the opening and closing erase reports remain.
        QTest::newRow("not erasable: no erase, no reports")
            << "@F/0x08000000/16*1Ke" << 3000 << 1024 << 0 << 0 << QList<uint>{}
            << QList<uint>{2048, 1024, 0} << QList<qulonglong>{};
        // With the mass erase option set, no page erase is scripted and no per-chunk erase report
        // is expected.
        QTest::newRow("mass erase: no page erase")
            << "@F/0x08000000/16*1Kg" << 3000 << 1024 << 0 << 1 << QList<uint>{}
            << QList<uint>{2048, 1024, 0} << QList<qulonglong>{};
        // The layout covers only 2 KiB: the first chunk erases both pages, while the chunk at 2048
        // is written under force with neither an erase nor an erase report.
        QTest::newRow("force: chunk outside the layout written, not erased")
            << "@F/0x08000000/2*1Kg" << 4096 << 2048 << 1 << 0
            << QList<uint>{0x08000000, 0x08000400} << QList<uint>{2048, 0} << QList<qulonglong>{0};
        // A single byte still gets one page erase and one write at offset 0.
        QTest::newRow("one byte") << "@F/0x08000000/16*1Kg" << 1 << 2048 << 0 << 0
                                  << QList<uint>{0x08000000} << QList<uint>{0} << QList<qulonglong>{0};
    }

    void element()
    {
        QFETCH(QString, layout);
        QFETCH(int, size);
        QFETCH(int, transferSize);
        QFETCH(int, force);
        QFETCH(int, massErase);
        QFETCH(QList<uint>, erases);
        QFETCH(QList<uint>, writeOffsets);
        QFETCH(QList<qulonglong>, eraseReports);

        // The pattern is built once, and each scripted chunk is a slice of it, so the data sent
        // must match byte for byte.
        const Bytes data = dfutest::pattern(size_t(size), 9);
        std::vector<Exchange> script;
        for (uint page : erases)
            dfutest::append(script, dfutest::special(erasePage, page));
        for (uint offset : writeOffsets) {
            dfutest::append(script, dfutest::special(setAddress, flash + offset));
            // The last chunk is clipped to what remains; for example, size 3000 at offset 2048
            // with transferSize 1024 gives 952 bytes.
            dfutest::append(script, dfutest::chunk(slice(data, offset,
                                                         std::min<size_t>(size_t(transferSize), size - offset))));
        }
        fakeusb::setScript(script);
        // These global options are read by dfuseDownloadElement, so they must be set before the
        // call.
        dfuseOptForce = force;
        dfuseOptMassErase = massErase;

        OpenInterface open(layout.toLatin1().constData());
        Bytes buffer = data;
        QCOMPARE(dfuseDownloadElement(&open.dif, flash, size, buffer.data(), transferSize), 0);
        QCOMPARE(recorded(fakeusb::mismatches()), QStringList{});
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());

        // The expected list is framed as (0, 1), the per-chunk erase reports, then (S, S). After
        // each write at offset o the reported count is S - o, because writes run from the top
        // down: for example offsets 3072, 1536 and 0 of 4096 give 1024, 2560 and 4096.
        std::vector<dfutest::Progress> expected{{"Erase   ", 0, 1}};
        for (qulonglong p : eraseReports)
            expected.push_back({"Erase   ", p, qulonglong(size)});
        expected.push_back({"Erase   ", qulonglong(size), qulonglong(size)});
        expected.push_back({"Download", 0, 1});
        for (uint offset : writeOffsets)
            expected.push_back({"Download", qulonglong(size - int(offset)), qulonglong(size)});
        expected.push_back({"Download", qulonglong(size), qulonglong(size)});
        QVERIFY(dfutest::progress == expected);
    }

    // Each row lists the answers to the status polls after one special command, and every sleep
    // the engine makes, in order.
    void pollTimeouts_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QList<Exchange>>("answers");
        QTest::addColumn<QList<uint>>("sleeps");

        // A mass erase that asks for 100 ms is waited for 35000 ms instead, while a page erase
        // keeps the 100 ms it is given.
        QTest::newRow("mass erase at 100 ms waits 35 s")
            << int(MASS_ERASE)
            << QList<Exchange>{dfutest::getStatus(stateDfuDnbusy, 100), dfutest::getStatus(stateDfuDnloadIdle)}
            << QList<uint>{35000};
        QTest::newRow("page erase at 100 ms stays")
            << int(ERASE_PAGE)
            << QList<Exchange>{dfutest::getStatus(stateDfuDnbusy, 100), dfutest::getStatus(stateDfuDnloadIdle)}
            << QList<uint>{100};
        // After a busy answer with 50 ms, each of three stalled status reads is followed by
        // another 50 ms sleep. The final idle answer's 7 ms is slept too, which gives 50, 50, 50,
        // 50, 7.
        QTest::newRow("three stalls after a poll timeout are busy")
            << int(ERASE_PAGE)
            << QList<Exchange>{dfutest::getStatus(stateDfuDnbusy, 50),
                               dfutest::stalled(dfutest::getStatus(0)),
                               dfutest::stalled(dfutest::getStatus(0)),
                               dfutest::stalled(dfutest::getStatus(0)),
                               dfutest::getStatus(stateDfuDnloadIdle, 7)}
            << QList<uint>{50, 50, 50, 50, 7};
    }

    void pollTimeouts()
    {
        QFETCH(int, command);
        QFETCH(QList<Exchange>, answers);
        QFETCH(QList<uint>, sleeps);

        // A mass erase is a block-0 download of the erase byte alone, while a page erase carries
        // the byte and the page address.
        std::vector<Exchange> script{command == MASS_ERASE ? dfutest::dnload(0, {erasePage})
                                                           : dfutest::commandBytes(erasePage, flash)};
        script.insert(script.end(), answers.begin(), answers.end());
        fakeusb::setScript(script);
        OpenInterface open("@F/0x08000000/16*1Kg");
        QCOMPARE(dfuseSpecialCommand(&open.dif, command == MASS_ERASE ? 0 : flash, command), 6);
        QCOMPARE(recorded(fakeusb::mismatches()), QStringList{});
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
        QCOMPARE(QList<uint>(dfutest::sleeps.begin(), dfutest::sleeps.end()), sleeps);
        // A successful page erase records its page, so a later chunk in the same page is not
        // erased again.
        if (command == ERASE_PAGE)
            QCOMPARE(lastErasedPage, flash);
    }

    // Each row gives the command, the address, the exchanges the device answers with, and the
    // expected exit code and last event.
    void specialCommandFailure_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<uint>("address");
        QTest::addColumn<QList<Exchange>>("script");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        const Exchange erase = dfutest::commandBytes(erasePage, flash);
        const Exchange stall = dfutest::stalled(dfutest::getStatus(0));
        QTest::newRow("idle at once") << int(ERASE_PAGE) << flash
                                      << QList<Exchange>{erase, dfutest::getStatus(stateDfuIdle)} << 76
                                      << "Wrong state after command \"ERASE_PAGE\" download";
        QTest::newRow("stall at once") << int(ERASE_PAGE) << flash << QList<Exchange>{erase, stall} << 74
                                       << "Error during special command \"ERASE_PAGE\" get_status";
        // The previous row allows three stalls after a poll timeout, so the fourth stalled status
        // read is taken as an error.
        QTest::newRow("fourth stall")
            << int(ERASE_PAGE) << flash
            << QList<Exchange>{erase, dfutest::getStatus(stateDfuDnbusy, 50), stall, stall, stall, stall}
            << 74 << "Error during special command \"ERASE_PAGE\" get_status";
        // One hundred busy answers with a zero poll timeout are enough to reach the stuck message.
        QList<Exchange> stuck{erase};
        for (int i = 0; i < 100; ++i)
            stuck << dfutest::getStatus(stateDfuDnbusy, 0);
        QTest::newRow("100 zero poll timeouts") << int(ERASE_PAGE) << flash << stuck << 74
                                                << "Device stuck after special command request";
        QTest::newRow("erase failed")
            << int(ERASE_PAGE) << flash
            << QList<Exchange>{erase, dfutest::getStatus(stateDfuDnbusy, 5), dfutest::getStatus(stateDfuError, 0, 4)}
            << 74 << "ERASE_PAGE not correctly executed";
        QTest::newRow("command stalled")
            << int(SET_ADDRESS) << flash
            << QList<Exchange>{dfutest::stalled(dfutest::commandBytes(setAddress, flash))} << 74
            << "Error during special command \"SET_ADDRESS\" download";
        // An unknown command and a page outside the layout fail before any request, so their
        // scripts are empty.
        QTest::newRow("unknown command") << 7 << flash << QList<Exchange>{} << 70
                                         << "Non-supported special command 7";
        // 0x08004000 is flash + 16 * 1 KiB, the first address past the layout's last page.
        QTest::newRow("page outside the layout") << int(ERASE_PAGE) << 0x08004000u << QList<Exchange>{}
                                                 << 64 << "Page at 0x08004000 can not be erased";
    }

    void specialCommandFailure()
    {
        QFETCH(int, command);
        QFETCH(uint, address);
        QFETCH(QList<Exchange>, script);
        QFETCH(int, code);
        QFETCH(QString, message);

        // setScript takes a std::vector, so the fetched QList is copied into one.
        fakeusb::setScript(std::vector<Exchange>(script.begin(), script.end()));
        OpenInterface open("@F/0x08000000/16*1Kg");
        // The call runs through runInChild, whose outcome reports whether it exited, with what
        // code, and the events and script mismatches seen there.
        const dfutest::Outcome outcome =
            dfutest::runInChild([&] { return dfuseSpecialCommand(&open.dif, address, command); });
        QVERIFY2(outcome.exited, outcome.describe().c_str());
        QCOMPARE(outcome.code, code);
        QVERIFY2(!outcome.events.empty(), outcome.describe().c_str());
        QCOMPARE(QString::fromStdString(outcome.events.back()), message);
        QCOMPARE(recorded(outcome.mismatches), QStringList{});
    }

    // Each Setup plugs devices and sets the script before a 100-byte download. The code and
    // message are the expected return value and last event.
    void entryFailure_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        // This equals the dfutest::pattern(100) that entryFailure writes to the file, so scripted
        // data chunks match the bytes actually sent.
        const Bytes image = dfutest::pattern(100);
        QTest::newRow("two bootloaders") << Setup([] {
            fakeusb::plug(dfutest::bootloader());
            fakeusb::plug(dfutest::bootloader());
        }) << 74 << "More than one DFU capable USB device found! Try `--list' and specify the serial "
                    "number or disconnect all but one device\n";
        QTest::newRow("libusb unavailable")
            << Setup([] { fakeusb::setInitResult(LIBUSB_ERROR_OTHER); }) << 74
            << "unable to initialize libusb: LIBUSB_ERROR_OTHER";
        QTest::newRow("interface busy") << Setup([] {
            fakeusb::Device d = dfutest::bootloader();
            d.claimResult = LIBUSB_ERROR_BUSY;
            fakeusb::plug(d);
        }) << 74 << "Cannot claim interface - LIBUSB_ERROR_BUSY";
        QTest::newRow("alternate setting refused") << Setup([] {
            fakeusb::Device d = dfutest::bootloader();
            d.altSettingResult = LIBUSB_ERROR_IO;
            fakeusb::plug(d);
        }) << 74 << "Cannot set alternate interface: LIBUSB_ERROR_IO";
        QTest::newRow("DFU-mode interface in appIDLE") << Setup([] {
            fakeusb::plug(dfutest::bootloader());
            fakeusb::setScript({dfutest::getStatus(stateAppIdle)});
        }) << 76 << "Device still in Run-Time Mode!";
        QTest::newRow("status stalled") << Setup([] {
            fakeusb::plug(dfutest::bootloader());
            fakeusb::setScript({dfutest::stalled(dfutest::getStatus(0))});
        }) << 74 << "error get_status: LIBUSB_ERROR_PIPE";
        QTest::newRow("status stays bad") << Setup([] {
            fakeusb::plug(dfutest::bootloader());
            fakeusb::setScript({dfutest::getStatus(stateDfuIdle, 0, 14), dfutest::clearStatus(),
                                dfutest::getStatus(stateDfuIdle, 0, 14)});
        }) << 76 << "Status is not OK: 14";
        QTest::newRow("no transfer size") << Setup([] {
            fakeusb::Device d = dfutest::bootloader();
            d.configs[0].interfaces[0][0].extra.clear();
            fakeusb::plug(d);
            fakeusb::setScript({dfutest::getStatus(stateDfuIdle)});
        }) << 64 << "Transfer size must be specified";
        // An iInterface of 0 leaves the alternate setting with no string to read a layout from.
        QTest::newRow("layout not readable") << Setup([] {
            fakeusb::Device d = dfutest::bootloader();
            d.configs[0].interfaces[0][0].iInterface = 0;
            fakeusb::plug(d);
            fakeusb::setScript({dfutest::getStatus(stateDfuIdle)});
        }) << 64 << "Failed to parse memory layout for alternate interface 0";
        // A single 64-byte page ends before the 100-byte image does; its last byte is flash + 99 =
        // 0x08000063.
        QTest::newRow("image larger than the flash") << Setup([] {
            fakeusb::plug(dfutest::bootloader(2048, {u"@Internal Flash  /0x08000000/1*64 g"}));
            fakeusb::setScript({dfutest::getStatus(stateDfuIdle)});
        }) << 64 << "Last page at 0x08000063 is not writeable";
        QTest::newRow("data stalled") << Setup([image] {
            fakeusb::plug(dfutest::bootloader());
            std::vector<Exchange> script{dfutest::getStatus(stateDfuIdle)};
            dfutest::append(script, dfutest::special(erasePage, flash));
            dfutest::append(script, dfutest::special(setAddress, flash));
            script.push_back(dfutest::stalled(dfutest::dnload(2, image)));
            fakeusb::setScript(script);
        }) << 74 << "Error during download";
        QTest::newRow("device vanishes mid-transfer") << Setup([image] {
            fakeusb::plug(dfutest::bootloader());
            std::vector<Exchange> script{dfutest::getStatus(stateDfuIdle)};
            dfutest::append(script, dfutest::special(erasePage, flash));
            dfutest::append(script, dfutest::special(setAddress, flash));
            Exchange data = dfutest::dnload(2, image);
            data.unplug = true;
            script.push_back(data);
            fakeusb::setScript(script);
        }) << 74 << "Error during download get_status";
        QTest::newRow("write fails") << Setup([image] {
            fakeusb::plug(dfutest::bootloader());
            std::vector<Exchange> script{dfutest::getStatus(stateDfuIdle)};
            dfutest::append(script, dfutest::special(erasePage, flash));
            dfutest::append(script, dfutest::special(setAddress, flash));
            script.push_back(dfutest::dnload(2, image));
            script.push_back(dfutest::getStatus(stateDfuError, 0, 6));
            fakeusb::setScript(script);
        }) << 74 << "Failed to write whole chunk: -1 of 100 bytes";
        QTest::newRow("idle refused after the write") << Setup([image] {
            fakeusb::plug(dfutest::bootloader());
            std::vector<Exchange> script = oneChunkDownload(image);
            // Removing the last six exchanges drops the status that answered the abort and
            // everything after it, so the abort is then answered with dfuDNLOAD-IDLE instead of
            // dfuIDLE.
            script.resize(script.size() - 6); // keep the abort, answer it wrongly
            script.push_back(dfutest::getStatus(stateDfuDnloadIdle));
            fakeusb::setScript(script);
        }) << 74 << "Failed to enter idle state on abort";
    }

    // A failing download must return its code, report its message last, and give back every
    // handle, reference, descriptor and context. A second download on freshly reset fakes must
    // then succeed.
    void entryFailure()
    {
        QFETCH(Setup, setup);
        QFETCH(int, code);
        QFETCH(QString, message);

        setup();
        const std::string name = imageFile(dfutest::pattern(100));
        // In this process: the fatal error ends the download, which returns its code.
        QCOMPARE(dfuDownloadFile(name.c_str()), code);
        QVERIFY(!dfutest::events.empty());
        QCOMPARE(QString::fromStdString(dfutest::events.back()), message);
        QCOMPARE(recorded(fakeusb::mismatches()), QStringList{});
        // Everything the download held is given back, and its state is gone.
        QCOMPARE(fakeusb::leakedReferences(), 0);
        QCOMPARE(fakeusb::openHandles(), 0);
        QCOMPARE(fakeusb::liveConfigDescriptors(), 0);
        QVERIFY(!fakeusb::contextAlive());
        QVERIFY(!dfuRoot);
        // The erased-page memory and the device filter are both back at their starting values
        // after the failure.
        QCOMPARE(lastErasedPage, 1u);
        QCOMPARE(matchVendor, -1);

        // The next download needs nothing but a device that answers.
        fakeusb::reset();
        fakeusb::plug(dfutest::bootloader());
        // The second argument gives a pattern distinct from the first image, so a match cannot
        // come from the earlier file.
        const Bytes image = dfutest::pattern(100, 2);
        fakeusb::setScript(oneChunkDownload(image));
        const std::string second = imageFile(image);
        QCOMPARE(dfuDownloadFile(second.c_str()), 0);
        QCOMPARE(recorded(fakeusb::mismatches()), QStringList{});
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
    }

    // The first round sets lastErasedPage to flash. If that value survived, the second round would
    // skip the erase scripted by oneChunkDownload and leave exchanges unmatched.
    void secondDownloadErasesThePageItWrites()
    {
        // One page holds the whole image: the second download must erase it again.
        const Bytes image = dfutest::pattern(100);
        const std::string name = imageFile(image);
        for (int round = 0; round < 2; ++round) {
            // Each round starts from fresh fakes, with the same file reused.
            fakeusb::reset();
            fakeusb::plug(dfutest::bootloader(2048, {u"@Internal Flash  /0x08000000/1*128Kg"}));
            fakeusb::setScript(oneChunkDownload(image));
            QCOMPARE(dfuDownloadFile(name.c_str()), 0);
            QCOMPARE(recorded(fakeusb::mismatches()), QStringList{});
            QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
        }
    }

    void interfaceNumberIsNotTheAlternateSetting()
    {
        // Interface 2, alternate setting 0: every class request goes to interface 2.
        const Bytes image = dfutest::pattern(100);
        // bInterfaceNumber differs from the alternate setting index, so any request addressed by
        // alt setting instead of interface number shows up as a mismatch.
        fakeusb::Device device = dfutest::bootloader();
        device.configs[0].interfaces[0][0].bInterfaceNumber = 2;
        fakeusb::plug(device);
        std::vector<Exchange> script = oneChunkDownload(image);
        // wIndex on every scripted exchange must equal the interface number for the exchange to
        // match.
        for (Exchange &x : script)
            x.wIndex = 2;
        fakeusb::setScript(script);

        const std::string name = imageFile(image);
        QCOMPARE(dfuDownloadFile(name.c_str()), 0);
        QCOMPARE(recorded(fakeusb::mismatches()), QStringList{});
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
        QCOMPARE(recorded(fakeusb::calls()),
                 (QStringList{"open 0483:df11", "close", "open 0483:df11", "claim 2", "altsetting 2 0",
                              "close"}));
    }

    // Each row is a device that never reaches a usable state. The engine must give up with the
    // given code and message, and its longest single sleep is bounded as given.
    void noWaitingForEver_data()
    {
        QTest::addColumn<std::vector<Exchange>>("script");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<uint>("longestSleep");

        const Bytes image = dfutest::pattern(100);
        // This takes the script by value and appends `more` the given number of times. The scripts
        // hold more answers than the engine reads before it gives up, which is why
        // noWaitingForEver accepts unfinished scripts.
        auto repeated = [](std::vector<Exchange> script, const std::vector<Exchange> &more, int times) {
            for (int i = 0; i < times; ++i)
                dfutest::append(script, more);
            return script;
        };
        std::vector<Exchange> beforeData{dfutest::getStatus(stateDfuIdle)};
        dfutest::append(beforeData, dfutest::special(erasePage, flash));
        dfutest::append(beforeData, dfutest::special(setAddress, flash));
        beforeData.push_back(dfutest::dnload(2, image));

        QTest::newRow("data chunk busy for ever")
            << repeated(beforeData, {dfutest::getStatus(stateDfuDnbusy, 1000)}, 60) << 74
            << "No progress after a download request for 31000 ms" << 1000u;
        // Answered at once every time: given up after 100 polls, not after 30 s of spinning.
        QTest::newRow("data chunk busy for ever without poll timeout")
            << repeated(beforeData, {dfutest::getStatus(stateDfuDnbusy, 0)}, 150) << 74
            << "Device stuck after download request" << 20u;
        QTest::newRow("erase busy for ever")
            << repeated({dfutest::getStatus(stateDfuIdle), dfutest::commandBytes(erasePage, flash)},
                        {dfutest::getStatus(stateDfuDnbusy, 1000)}, 60)
            << 74 << "No progress after a special command for 31000 ms" << 1000u;
        QTest::newRow("dfuERROR after every clear")
            << repeated({}, {dfutest::getStatus(stateDfuError, 1000, 14), dfutest::clearStatus()}, 60) << 74
            << "No progress bringing the device to dfuIDLE for 31000 ms" << 1000u;
        // 0xFFFFFF ms is 16777215 ms, about 4.66 hours; it is rejected before any sleep, so the
        // longest sleep is 0.
        QTest::newRow("poll timeout of 4.6 hours")
            << std::vector<Exchange>{dfutest::getStatus(stateDfuIdle, 0xFFFFFF)} << 76
            << "Poll timeout of 16777215 ms is longer than 10000 ms" << 0u;
        // A poll timeout of 10001 ms is one above the 10000 ms bound, so it is refused before the
        // engine sleeps.
        std::vector<Exchange> longErase{dfutest::getStatus(stateDfuIdle), dfutest::commandBytes(erasePage, flash),
                                        dfutest::getStatus(stateDfuDnbusy, 10001)};
        QTest::newRow("erase asks for a poll timeout just above the bound")
            << longErase << 76 << "Poll timeout of 10001 ms is longer than 10000 ms" << 0u;
    }

    void noWaitingForEver()
    {
        QFETCH(std::vector<Exchange>, script);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(uint, longestSleep);

        fakeusb::plug(dfutest::bootloader());
        fakeusb::setScript(script);
        const std::string name = imageFile(dfutest::pattern(100));
        QCOMPARE(dfuDownloadFile(name.c_str()), code);
        QCOMPARE(QString::fromStdString(dfutest::events.back()), message);
        QCOMPARE(recorded(fakeusb::mismatches()), QStringList{});
        // The answers beyond where the engine gives up are left unread, so the check is at most
        // the total rather than equal to it.
        QVERIFY(fakeusb::exchangesDone() <= fakeusb::exchangesTotal());
        // With no sleep recorded the longest is taken as 0, which avoids calling max_element on an
        // empty range.
        const unsigned longest = dfutest::sleeps.empty()
                                     ? 0
                                     : *std::max_element(dfutest::sleeps.begin(), dfutest::sleeps.end());
        QCOMPARE(longest, longestSleep);
        QCOMPARE(fakeusb::openHandles(), 0);
        QVERIFY(!fakeusb::contextAlive());
    }

    void leaveAnsweredWithIdle()
    {
        // A manifestation-tolerant device is back in dfuIDLE after the leave: that is the end.
        const Bytes image = dfutest::pattern(100);
        fakeusb::plug(dfutest::bootloader());
        std::vector<Exchange> script = oneChunkDownload(image);
        // The final status, the answer after the leave request, becomes dfuIDLE instead of
        // dfuMANIFEST.
        script.back() = dfutest::getStatus(stateDfuIdle);
        fakeusb::setScript(script);
        const std::string name = imageFile(image);
        QCOMPARE(dfuDownloadFile(name.c_str()), 0);
        QCOMPARE(recorded(fakeusb::mismatches()), QStringList{});
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
    }

    void stopEndsTheDownloadAtItsNextPoll()
    {
        // Stopped during its first poll timeout: no further request reaches the device.
        fakeusb::plug(dfutest::bootloader());
        // The 500 ms poll timeout in the first answer makes the engine sleep right after its first
        // exchange, which is where the hook stops it.
        std::vector<Exchange> script{dfutest::getStatus(stateDfuIdle, 500)};
        dfutest::append(script, dfutest::special(erasePage, flash));
        fakeusb::setScript(script);
        // The hook runs in place of each sleep, so the stop is requested during the first poll
        // timeout and before the erase is sent.
        dfuSleepHook = [](unsigned) { dfuRequestStop(); };
        const std::string name = imageFile(dfutest::pattern(100));
        QCOMPARE(dfuDownloadFile(name.c_str()), 74);
        QCOMPARE(QString::fromStdString(dfutest::events.back()), QString("Download stopped"));
        // Only the first status read is done; the scripted erase exchanges stay unsent.
        QCOMPARE(fakeusb::exchangesDone(), size_t(1));
        QCOMPARE(fakeusb::openHandles(), 0);
        QVERIFY(!fakeusb::contextAlive());
    }

    void stopCutsALongPollTimeoutShort()
    {
        // The engine's real sleep, which only the stop can end within the wait below.
        dfuSleepHook = dfutest::sleepUntilStopped;
        fakeusb::plug(dfutest::bootloader());
        // The first answer asks for the largest poll timeout allowed, so the thread is asleep
        // after exactly one exchange.
        fakeusb::setScript({dfutest::getStatus(stateDfuIdle, dfuMaxPollTimeout)});
        const std::string name = imageFile(dfutest::pattern(100));
        QSemaphore done;
        // The result is written on the download thread and read here, hence the atomic.
        std::atomic_int result{-1};
        std::thread download([&] {
            result = dfuDownloadFile(name.c_str());
            done.release();
        });
        // Once the engine is in its sleep.
        QTRY_COMPARE_WITH_TIMEOUT(fakeusb::exchangesDone(), size_t(1), dfutest::kStopWaitMs);
        dfuRequestStop();
        // ended records whether the stop ended the sleep within kStopWaitMs. It is checked only
        // after join, because a failing QVERIFY returns at once and destroying a joinable
        // std::thread calls std::terminate.
        const bool ended = done.tryAcquire(1, dfutest::kStopWaitMs);
        if (!ended)
            done.acquire(); // the sleep ends by itself at last; never leave the thread running
        download.join();
        QVERIFY(ended);
        QCOMPARE(result.load(), 74);
    }

    void dfuseFileElementsAreWritten()
    {
        const Bytes data = dfutest::pattern(100, 4);
        // This is a one-element container of 100 bytes at flash; the extra byte appended after it
        // must be reported as leftover, not sent.
        Bytes bytes = dfuseFile(0, {{flash, data}});
        bytes.push_back(0xEE); // one byte too many
        // There is no status read on entry here, since dfuseDownloadDfuseFile is called on an
        // already open interface.
        std::vector<Exchange> script;
        dfutest::append(script, dfutest::special(erasePage, flash));
        dfutest::append(script, dfutest::special(setAddress, flash));
        dfutest::append(script, dfutest::chunk(data));
        fakeusb::setScript(script);
        OpenInterface open("@F/0x08000000/16*1Kg");
        DfuFile file{};
        file.firmware = bytes.data();
        file.size.total = int(bytes.size());
        QCOMPARE(dfuseDownloadDfuseFile(&open.dif, 2048, &file), 0);
        QCOMPARE(recorded(fakeusb::mismatches()), QStringList{});
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
        QCOMPARE(recorded(dfutest::events), (QStringList{"bytes_sent 100", "1 bytes leftover"}));
        // The last USB call selects the target's alternate setting 0, which was written into the
        // container.
        QCOMPARE(recorded(fakeusb::calls()).last(), QString("altsetting 0 0"));
    }

    // The offsets come from dfuseFile's layout: an 11-byte prefix, then a 274-byte target with its
    // size at 266 and element count at 270, then element headers of address and length.
    void dfuseFileDamaged_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        const Bytes good = dfuseFile(0, {{flash, dfutest::pattern(16)}});
        // The intact file is 285 + 8 + 16 = 309 bytes; cutting it to 292 makes it too small.
        QTest::newRow("too small") << Bytes(good.begin(), good.begin() + 292) << 65
                                   << "File too small for a DfuSe file";
        Bytes signature = good;
        signature[0] = 'X';
        QTest::newRow("signature") << signature << 65 << "No valid DfuSe signature";
        QTest::newRow("revision") << dfuseFile(0, {{flash, dfutest::pattern(16)}}, 2) << 65
                                  << "DFU format revision 2 not supported";
        Bytes target = good;
        // Offset 11 is the first letter of "Target".
        target[11] = 'X';
        QTest::newRow("target signature") << target << 65 << "No valid target signature";
        Bytes oversized = good;
        // Offset 289 is the low byte of the first element's length; 200 is more than the 16 bytes
        // that follow.
        oversized[11 + 274 + 4] = 200;
        QTest::newRow("element larger than the file") << oversized << 65 << "File too small for element size";
        Bytes moreElements = good;
        // Offset 281 is the low byte of the element count. Claiming 2 elements means the second
        // header's 8 bytes are read where no bytes remain.
        moreElements[11 + 270] = 2;
        QTest::newRow("more elements than the file holds")
            << moreElements << 66 << "Corrupt DfuSe file: Cannot read 8 bytes from 0 bytes";
    }

    void dfuseFileDamaged()
    {
        QFETCH(Bytes, bytes);
        QFETCH(int, code);
        QFETCH(QString, message);
        // No alternate setting 9: the elements are only parsed, never sent.
        OpenInterface open("@F/0x08000000/16*1Kg");
        // Setting 9 matches no target in these files.
        open.dif.altsetting = 9;
        const dfutest::Outcome outcome = dfutest::runInChild([&] {
            DfuFile file{};
            file.firmware = bytes.data();
            file.size.total = int(bytes.size());
            return dfuseDownloadDfuseFile(&open.dif, 2048, &file);
        });
        QVERIFY2(outcome.exited, outcome.describe().c_str());
        QCOMPARE(outcome.code, code);
        QCOMPARE(QString::fromStdString(outcome.events.back()), message);
    }

    // After init nothing is plugged, so the download ends once the device search finds nothing.
    // The suffix warnings still come first.
    void noDeviceReturns74()
    {
        const std::string name = imageFile(dfutest::pattern(100));
        QCOMPARE(dfuDownloadFile(name.c_str()), 74);
        QCOMPARE(recorded(dfutest::events), (suffixWarnings + QStringList{"No DFU capable USB device available"}));
        QVERIFY(!fakeusb::contextAlive());
        QCOMPARE(fakeusb::leakedReferences(), 0);
    }

    void unfinishedStatesAreCleared()
    {
        const Bytes image = dfutest::pattern(100);
        fakeusb::plug(dfutest::bootloader());
        // The device starts in dfuDNLOAD-IDLE, which is aborted. It then answers dfuERROR with
        // status 10, which is cleared before the next read.
        std::vector<Exchange> script{dfutest::getStatus(stateDfuDnloadIdle), dfutest::abortRequest(),
                                     dfutest::getStatus(stateDfuError, 0, 10), dfutest::clearStatus()};
        // A status answer of three bytes reads as dfuERROR and is cleared as well.
        Exchange shortAnswer = dfutest::getStatus(stateDfuIdle);
        shortAnswer.result = 3;
        script.push_back(shortAnswer);
        script.push_back(dfutest::clearStatus());
        // After the clears, the ordinary script follows, starting with its own dfuIDLE status
        // read.
        const std::vector<Exchange> rest = oneChunkDownload(image);
        dfutest::append(script, rest);
        fakeusb::setScript(script);

        const std::string name = imageFile(image);
        QCOMPARE(dfuDownloadFile(name.c_str()), 0);
        QCOMPARE(recorded(fakeusb::mismatches()), QStringList{});
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
        QVERIFY(recorded(dfutest::events).contains("short status read 3/6"));
    }

    // Bit 0x08 in bmAttributes marks a device that detaches by itself; with 0x03 the host resets
    // it. A stalled status read is handled like appIDLE, so its calls match the reset row.
    void runTimeDeviceIsDetachedAndFoundAgain_data()
    {
        QTest::addColumn<int>("bmAttributes");
        QTest::addColumn<int>("stallStatus");
        QTest::addColumn<QStringList>("calls");

        const QStringList probe{"open 1234:5678", "close"};
        // After the detach the runtime interface is released and closed, and the bootloader is
        // then found and opened the same way as a device plugged in DFU mode.
        const QStringList after{"release 0", "close", "open 0483:df11", "close", "open 0483:df11",
                                "claim 0", "altsetting 0 0", "close"};
        QTest::newRow("reset by the host")
            << 0x03 << 0 << probe + QStringList{"open 1234:5678", "claim 0", "altsetting 0 0", "reset"} + after;
        QTest::newRow("detaches by itself")
            << 0x0B << 0 << probe + QStringList{"open 1234:5678", "claim 0", "altsetting 0 0"} + after;
        QTest::newRow("stalled status taken as appIDLE")
            << 0x03 << 1 << probe + QStringList{"open 1234:5678", "claim 0", "altsetting 0 0", "reset"} + after;
    }

    void runTimeDeviceIsDetachedAndFoundAgain()
    {
        QFETCH(int, bmAttributes);
        QFETCH(int, stallStatus);
        QFETCH(QStringList, calls);

        // The probe filter is cleared so the runtime device with its own IDs is accepted.
        probeVendor = -1;
        probeProduct = -1;
        fakeusb::Device app;
        app.idVendor = 0x1234;
        app.idProduct = 0x5678;
        fakeusb::Config config;
        fakeusb::AltSetting runtime;
        // Protocol 1 with a DFU functional descriptor makes this a runtime interface, which must
        // be detached before download.
        runtime.bInterfaceProtocol = 1;
        runtime.extra = fakeusb::functionalDescriptor(uint8_t(bmAttributes), 2048, 0x011A);
        config.interfaces = {{runtime}};
        app.configs = {config};
        fakeusb::plug(app);
        // The bootloader appears only once the runtime device re-enumerates.
        fakeusb::plugAfterReenumeration(dfutest::bootloader());

        const Bytes image = dfutest::pattern(100);
        std::vector<Exchange> script{stallStatus ? dfutest::stalled(dfutest::getStatus(0))
                                                 : dfutest::getStatus(stateAppIdle)};
        Exchange detach = dfutest::detach();
        // The detach itself re-enumerates only for a device that detaches by itself; otherwise the
        // reset below does, through setResetReenumerates.
        detach.reenumerate = (bmAttributes & 0x08) != 0;
        script.push_back(detach);
        dfutest::append(script, oneChunkDownload(image));
        fakeusb::setScript(script);
        fakeusb::setResetReenumerates(true);

        const std::string name = imageFile(image);
        QCOMPARE(dfuDownloadFile(name.c_str()), 0);
        QCOMPARE(recorded(fakeusb::mismatches()), QStringList{});
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
        QCOMPARE(recorded(fakeusb::calls()), calls);
        // A 5000 ms sleep is among those made between the detach and finding the bootloader.
        QVERIFY(std::find(dfutest::sleeps.begin(), dfutest::sleeps.end(), 5000u) != dfutest::sleeps.end());
        // The filter of the detach ends with its download.
        QCOMPARE(matchVendor, -1);
        QCOMPARE(matchProduct, -1);
        QCOMPARE(fakeusb::leakedReferences(), 0);
        QCOMPARE(fakeusb::openHandles(), 0);
    }

    void smallTransferSizeGrowsToThePacketSize()
    {
        const Bytes image = dfutest::pattern(100);
        // A transfer size of 8 is raised to 64, so 100 bytes go out as a 36-byte chunk at flash +
        // 64, then a 64-byte chunk at flash.
        fakeusb::plug(dfutest::bootloader(8));
        std::vector<Exchange> script{dfutest::getStatus(stateDfuIdle)};
        dfutest::append(script, dfutest::special(erasePage, flash));
        dfutest::append(script, dfutest::special(setAddress, flash + 64));
        dfutest::append(script, dfutest::chunk(slice(image, 64, 36)));
        dfutest::append(script, dfutest::special(setAddress, flash));
        dfutest::append(script, dfutest::chunk(slice(image, 0, 64)));
        dfutest::append(script, abortAndLeave());
        fakeusb::setScript(script);

        const std::string name = imageFile(image);
        QCOMPARE(dfuDownloadFile(name.c_str()), 0);
        QCOMPARE(recorded(fakeusb::mismatches()), QStringList{});
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
    }

    void deviceGoneAfterTheLeaveRequestIsSuccess_data()
    {
        QTest::addColumn<int>("error");
        QTest::newRow("no device") << int(LIBUSB_ERROR_NO_DEVICE);
        QTest::newRow("i/o error") << int(LIBUSB_ERROR_IO);
    }

    void deviceGoneAfterTheLeaveRequestIsSuccess()
    {
        QFETCH(int, error);
        const Bytes image = dfutest::pattern(100);
        fakeusb::plug(dfutest::bootloader());
        std::vector<Exchange> script = oneChunkDownload(image);
        // Only the status answer after the leave request fails, with the given libusb error; the
        // download still returns 0.
        script.back() = dfutest::failing(script.back(), error);
        fakeusb::setScript(script);

        const std::string name = imageFile(image);
        QCOMPARE(dfuDownloadFile(name.c_str()), 0);
        QCOMPARE(fakeusb::exchangesDone(), fakeusb::exchangesTotal());
        QCOMPARE(QString::fromStdString(dfutest::events.back()),
                 QString("Device left DFU mode before answering the status request (%1)")
                     .arg(libusb_error_name(error)));
    }

    // Each row parses one option string and gives the resulting globals.
    void options_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<uint>("address");
        QTest::addColumn<int>("addressPresent");
        QTest::addColumn<int>("leave");
        QTest::addColumn<int>("force");
        QTest::addColumn<uint>("length");

        QTest::newRow("this system's") << "0x08000000:leave" << 0x08000000u << 1 << 1 << 0 << 0u;
        QTest::newRow("leave only") << ":leave" << 0u << 0 << 1 << 0 << 0u;
        // The address is decimal, an empty field between colons is skipped, each force adds one
        // (to 2), and 0x100 sets the length to 256.
        QTest::newRow("decimal, force twice, length")
            << "4096:force::force:0x100" << 4096u << 1 << 0 << 2 << 256u;
        // A leading 0 reads the address as octal, so "010" is 8.
        QTest::newRow("octal address") << "010" << 8u << 1 << 0 << 0 << 0u;
    }

    void options()
    {
        QFETCH(QString, options);
        QFETCH(uint, address);
        QFETCH(int, addressPresent);
        QFETCH(int, leave);
        QFETCH(int, force);
        QFETCH(uint, length);
        dfuseParseOptions(options.toLatin1().constData());
        QCOMPARE(dfuseOptAddress, address);
        QCOMPARE(dfuseOptAddressPresent, addressPresent);
        QCOMPARE(dfuseOptLeave, leave);
        QCOMPARE(dfuseOptForce, force);
        QCOMPARE(dfuseOptLength, length);
    }

    // Each row is a string that ends the process during parsing, with the expected single event.
    void badOptions_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("message");
        QTest::newRow("letters after the address") << "0x0800zz:leave" << "Invalid dfuse address: 0x0800zz:leave";
        QTest::newRow("keyword's first letter") << "0x08000000:f" << "Invalid dfuse modifier: f";
        QTest::newRow("unknown word") << "0x08000000:leave:fast:force" << "Invalid dfuse modifier: fast:force";
    }

    void badOptions()
    {
        QFETCH(QString, options);
        QFETCH(QString, message);
        const QByteArray text = options.toLatin1();
        // Parsing runs in a child through runInChild. Each row must exit with code 64, and its
        // only event is the row's message.
        const dfutest::Outcome outcome = dfutest::runInChild([&] {
            dfuseParseOptions(text.constData());
            return 0;
        });
        QVERIFY(outcome.exited);
        QCOMPARE(outcome.code, 64);
        QCOMPARE(recorded(outcome.events), QStringList{message});
    }

};

// No QApplication object is created, and the moc include builds the Q_OBJECT class declared in
// this file.
QTEST_APPLESS_MAIN(TestDfuseDownload)
#include "tst_dfusedownload.moc"
