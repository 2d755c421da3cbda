// DfuSe memory layouts read from interface strings, the segment lookup and the GD32VF103 fix.
#include "dfutestsupport.h"

#include "dfureport.h"
#include "dfuselayout.h"

#include <QtTest>

namespace {

// "start-end page type" per segment, joined by "; ".
QString describe(const DfuseSegment *list)
{
    // Walks the singly linked list through next until it reaches null, so a null list gives an
    // empty string; the parse rows use that empty string to mean "no segments".
    QStringList parts;
    for (; list; list = list->next)
        parts << QString::asprintf("%08x-%08x %u %u", list->start, list->end, list->pageSize,
                                   list->memType);
    return parts.join("; ");
}

// Copies the messages gathered in dfutest::events into a QStringList so that QCOMPARE can compare
// them with the expected warnings and print any difference.
QStringList recordedEvents()
{
    QStringList list;
    for (const std::string &e : dfutest::events)
        list << QString::fromStdString(e);
    return list;
}

} // namespace

class TestDfuseLayout : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before every test function and every data row, so events and allocation
    // failures from one row cannot reach the next row's comparisons.
    void init() { dfutest::resetAll(); }

    void parse_data()
    {
        // text is the interface string given to the parser, segments is the expected describe()
        // output, and warnings is the expected event list, in order.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("segments");
        QTest::addColumn<QStringList>("warnings");

        QTest::newRow("internal flash 64 x 2K, all rights")
            << "@Internal Flash  /0x08000000/64*002Kg" << "08000000-0801ffff 2048 7" << QStringList{};
        // Groups follow one another: 4*16K is 0x10000 bytes, which ends at 0x0800ffff, so the 64K
        // group starts at 0x08010000; 7*128K is 0xE0000 bytes, which ends at 0x080fffff.
        QTest::newRow("stm32f4 sectors follow each other")
            << "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg"
            << "08000000-0800ffff 16384 7; 08010000-0801ffff 65536 7; 08020000-080fffff 131072 7"
            << QStringList{};
        QTest::newRow("erasable-only 16K pages")
            << "@Flash/0x08000000/4*16Kb" << "08000000-0800ffff 16384 2" << QStringList{};
        // The 'a' is read as the type, so pages are 16 bytes and 4 of them end at 0x0800003f, with
        // type 1.
        QTest::newRow("type letter in multiplier's place")
            << "@Flash/0x08000000/4*16a" << "08000000-0800003f 16 1"
            << QStringList{"Non-valid multiplier 'a', interpreted as type identifier instead"};
        // After '/' the second block starts at its own address: 512 bytes give 1fff0000-1fff01ff,
        // and the following 1K group continues at 1fff0200.
        QTest::newRow("second block restarts, numbers keep counting")
            << "@Mem/0x08000000/2*1Kg/0x1fff0000/1*512Bz,1*1Kq"
            << "08000000-080007ff 1024 7; 1fff0000-1fff01ff 512 2; 1fff0200-1fff05ff 1024 1"
            << QStringList{};
        // The space in the multiplier slot leaves the size at 4 bytes. The "Device Feature" rows
        // expect type 5 whether or not a type letter follows.
        QTest::newRow("device feature is readable and writeable")
            << "@Device Feature/0xFFFF0000/01*004 g" << "ffff0000-ffff0003 4 5"
            << QStringList{"Non-valid multiplier ' ', assuming bytes"};
        QTest::newRow("device feature without type letter")
            << "@Device Feature/0xFFFF0000/01*004K" << "ffff0000-ffff0fff 4096 5" << QStringList{};
        // A group without a type letter yields no segment, and its warning keeps a trailing
        // newline.
        QTest::newRow("no type: no segment")
            << "@Flash/0x08000000/4*16K" << ""
            << QStringList{"No valid type for segment 1\n"};
        // The failure drops the rest of its own block, including 2*1Kg, but the block after '/' is
        // still parsed.
        QTest::newRow("no type ends the block, not the next one")
            << "@Flash/0x08000000/4*16K,2*1Kg/0x20000000/1*1Ke"
            << "20000000-200003ff 1024 5" << QStringList{"No valid type for segment 1\n"};
        QTest::newRow("long type text ends the block")
            << "@Flash/0x08000000/1*1Kgg,1*1Kg/0x20000000/1*1Ke"
            << "20000000-200003ff 1024 5"
            << QStringList{"Parsing type identifier 'gg' failed for segment 1"};
        // With 'X' the page size stays at 8 bytes, so 2 pages end at 0x0800000f.
        QTest::newRow("unknown multiplier counts bytes")
            << "@Flash/0x08000000/2*8Xg" << "08000000-0800000f 8 7"
            << QStringList{"Non-valid multiplier 'X', assuming bytes"};
        QTest::newRow("megabytes") << "@Ext/0x90000000/2*1Mg" << "90000000-901fffff 1048576 7"
                                   << QStringList{};
        // The warning reports sscanf's result: 0 when the text does not start with a name, and -1
        // (EOF) for empty input.
        QTest::newRow("no name") << "/0x08000000/4*16Kg" << ""
                                 << QStringList{"Could not read name, sscanf returned 0"};
        QTest::newRow("empty") << "" << "" << QStringList{"Could not read name, sscanf returned -1"};
        // A name with no layout gives a null list and no warning.
        QTest::newRow("name only") << "@Internal Flash" << "" << QStringList{};
        QTest::newRow("pages of no bytes are refused")
            << "@Flash/0x00000000/1*0Kg" << ""
            << QStringList{"Invalid size of segment 1: 1 pages of 0 bytes at 0x00000000"};
        // 4194304 K is 4194304*1024 = 4294967296, one more than a 32-bit page size can hold.
        QTest::newRow("page size past 32 bits is refused")
            << "@Flash/0x08000000/1*4194304Kg" << ""
            << QStringList{"Invalid size of segment 1: 1 pages of 4294967296 bytes at 0x08000000"};
        // 2*4K is 8192 bytes, so from 0xfffff000 the segment would end at 0x100000fff.
        QTest::newRow("segment past the address space is refused")
            << "@Flash/0xFFFFF000/2*4Kg" << ""
            << QStringList{"Invalid size of segment 1: 2 pages of 4096 bytes at 0xfffff000"};
        // The first group ends exactly at 0xffffffff and is kept; the next one would start at
        // 0x100000000. The returned list is therefore non-null.
        QTest::newRow("a group behind the address space's last byte is refused")
            << "@Flash/0xFFFFF000/1*4Kg,1*1Kg" << "fffff000-ffffffff 4096 7"
            << QStringList{"Invalid size of segment 2: 1 pages of 1024 bytes at 0x100000000"};
        QTest::newRow("negative count is refused")
            << "@Flash/0x08000000/-2*4Kg" << ""
            << QStringList{"Invalid size of segment 1: -2 pages of 4096 bytes at 0x08000000"};
        // Found by the fuzz target: count times size does not fit 64 bits.
        QTest::newRow("count times size beyond 64 bits is refused")
            << "@Flash/0x08000000/2147483647*2147483647Mg" << ""
            << QStringList{"Invalid size of segment 1: 2147483647 pages of 2251799812636672 bytes at 0x08000000"};
        // 2097152*2048 is 2^32 bytes, exactly the span from 0 to 0xffffffff.
        QTest::newRow("largest count that fits is kept")
            << "@Flash/0x00000000/2097152*2Kg" << "00000000-ffffffff 2048 7" << QStringList{};
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, segments);
        QFETCH(QStringList, warnings);

        // bytes owns the Latin-1 buffer and must stay alive while the parser reads constData().
        const QByteArray bytes = text.toLatin1();
        DfuseSegment *list = dfuseParseMemoryLayout(bytes.constData());
        const QString got = describe(list);
        // Freed before any QCOMPARE, because a failing QCOMPARE returns from the function and
        // would otherwise leak the list.
        dfuseFreeLayout(list);
        QCOMPARE(got, segments);
        QCOMPARE(recordedEvents(), warnings);
        // After the free, list is only tested for null, never dereferenced. It must be null
        // exactly when no segment is expected.
        QCOMPARE(list == nullptr, segments.isEmpty());
    }

    // Each allocation in turn fails: the parse ends with the fatal error and leaves nothing
    // allocated behind (the sanitizer run checks for leaks).
    void outOfMemory_data()
    {
        // successes is the number of allocations that succeed before the next one fails. With
        // three segments in the text, the rows cover each allocation from the name buffer to the
        // last segment.
        QTest::addColumn<int>("successes");
        QTest::newRow("name buffer") << 0;
        QTest::newRow("type buffer") << 1;
        QTest::newRow("first segment") << 2;
        QTest::newRow("second segment") << 3;
        QTest::newRow("third segment") << 4;
    }

    void outOfMemory()
    {
        QFETCH(int, successes);
        const char text[] = "@Flash/0x08000000/4*1Kg,4*2Kg/0x20000000/1*8Ke";
        dfutest::failAllocationsAfter(successes);
        int code = 0;
        try {
            // On failure the parse throws DfuFatalError, so the free runs only on success. If
            // nothing throws, code stays 0 and the comparison fails.
            dfuseFreeLayout(dfuseParseMemoryLayout(text));
        } catch (const DfuFatalError &error) {
            code = error.code;
        }
        QCOMPARE(code, dfuExitSoftware);
        // The allocation message must be the last event recorded before the throw.
        QVERIFY(recordedEvents().last().startsWith("Cannot allocate memory of size "));
    }

    void findSegment_data()
    {
        QTest::addColumn<uint>("address");
        // 0 stands for "not found"; no segment in this layout starts at 0, so the value cannot be
        // confused with a real start.
        QTest::addColumn<uint>("segmentStart"); // 0: none

        QTest::newRow("below") << 0x07FFFFFFu << 0u;
        QTest::newRow("first byte") << 0x08000000u << 0x08000000u;
        QTest::newRow("last byte of first") << 0x0800FFFFu << 0x08000000u;
        QTest::newRow("first byte of second") << 0x08010000u << 0x08010000u;
        QTest::newRow("last byte") << 0x0801FFFFu << 0x08010000u;
        QTest::newRow("above") << 0x08020000u << 0u;
    }

    void findSegment()
    {
        QFETCH(uint, address);
        QFETCH(uint, segmentStart);
        // Two 64K segments, 0x08000000-0x0800ffff and 0x08010000-0x0801ffff. The rows probe both
        // edges of each segment and one address on either side of the pair.
        DfuseSegment *list = dfuseParseMemoryLayout("@F/0x08000000/01*064Kg,01*064Kg");
        QVERIFY(list);
        const DfuseSegment *found = dfuseFindSegment(list, address);
        // The start is read before the free, because found points into the list.
        const uint start = found ? found->start : 0;
        dfuseFreeLayout(list);
        QCOMPARE(start, segmentStart);
    }

    void gd32Fix_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("altsetting");
        QTest::addColumn<QString>("segments");
        QTest::addColumn<QStringList>("warnings");

        // This is the layout as parsed, 16*8K = 128K ending at 0x0801ffff. Rows that the fix must
        // not touch expect it unchanged.
        const QString reported = "08000000-0801ffff 8192 7";
        // The serial's third character selects the flash size: '8' gives 64 pages of 1K ending at
        // 0x0800ffff, and '4' gives 16 pages ending at 0x08003fff.
        QTest::newRow("8: 64 pages") << "3C8J" << 0 << "08000000-0800ffff 1024 7" << QStringList{};
        QTest::newRow("B: 128 pages") << "3CBJ" << 0 << "08000000-0801ffff 1024 7" << QStringList{};
        QTest::newRow("4: 16 pages") << "3C4J" << 0 << "08000000-08003fff 1024 7" << QStringList{};
        QTest::newRow("unknown: 128 pages")
            << "3CZJ" << 0 << "08000000-0801ffff 1024 7"
            << QStringList{"Unknown flash size 'Z' in part number; defaulting to 128KB."};
        // The untouched rows show the fix applies only to a four-character serial ending in 'J' on
        // alternate setting 0.
        QTest::newRow("other serial untouched") << "3C8K" << 0 << reported << QStringList{};
        QTest::newRow("five characters untouched") << "3C8JX" << 0 << reported << QStringList{};
        QTest::newRow("other alternate setting untouched") << "3C8J" << 1 << reported << QStringList{};
    }

    void gd32Fix()
    {
        QFETCH(QString, serial);
        QFETCH(int, altsetting);
        QFETCH(QString, segments);
        QFETCH(QStringList, warnings);

        QByteArray serialBytes = serial.toLatin1();
        // Value-initialised so that every field not set here is zero. The vendor and product IDs
        // are the pair the fix checks for.
        DfuInterface dif{};
        dif.vendor = 0x28E9;
        dif.product = 0x0189;
        dif.altsetting = uint8_t(altsetting);
        // serialName points into serialBytes, which must outlive the fix call.
        dif.serialName = serialBytes.data();
        DfuseSegment *list = dfuseParseMemoryLayout("@Internal Flash/0x08000000/16*8Kg");
        // The list is passed by address so the fix can replace the segments it holds.
        dfuseFixGd32vf103Layout(&dif, &list);
        const QString got = describe(list);
        dfuseFreeLayout(list);
        QCOMPARE(got, segments);
        QCOMPARE(recordedEvents(), warnings);
    }

    void gd32FixWithoutFlashSegment()
    {
        // A writable array because serialName takes a char pointer; altsetting stays 0 from the {}
        // initialiser.
        char serial[] = "3C8J";
        DfuInterface dif{};
        dif.vendor = 0x28E9;
        dif.product = 0x0189;
        dif.serialName = serial;
        // The only segment is at 0x20000000, so the fix finds nothing to change, leaves the list
        // as it is and records a warning.
        DfuseSegment *list = dfuseParseMemoryLayout("@Ram/0x20000000/1*32Kg");
        dfuseFixGd32vf103Layout(&dif, &list);
        QCOMPARE(describe(list), QString("20000000-20007fff 32768 7"));
        dfuseFreeLayout(list);
        QCOMPARE(recordedEvents(),
                 QStringList{"Could not fix GD32VF103 layout because there is no segment at 0x08000000"});
    }
};

// Creates no QApplication; these tests need no event loop.
QTEST_APPLESS_MAIN(TestDfuseLayout)
#include "tst_dfuselayout.moc"
