// The simulated bootloader as the chip answers: its state machine through a download, flash
// written only where it was erased, addresses outside the flash refused, the leave, and a board
// pulled out mid-write.
#include "dfusebootloader.h"

#include <libusb.h>

#include <QtTest>

using tilvaronsim::DfuseBootloader;

namespace {

constexpr quint32 kFlash = DfuseBootloader::kFlashStart;

struct Answer {
    int result;
    quint8 status;
    quint32 poll;
    quint8 state;
};

Answer getStatus(DfuseBootloader &boot)
{
    unsigned char b[6] = {};
    const int result = boot.controlTransfer(0xA1, 3, 0, 0, b, 6);
    return {result, b[0], quint32(b[1] | (b[2] << 8) | (b[3] << 16)), b[4]};
}

int dnload(DfuseBootloader &boot, quint16 block, QByteArray bytes)
{
    return boot.controlTransfer(0x21, 1, block, 0, reinterpret_cast<unsigned char *>(bytes.data()),
                                quint16(bytes.size()));
}

QByteArray command(quint8 code, quint32 address)
{
    QByteArray b(1, char(code));
    for (int i = 0; i < 4; ++i)
        b.append(char(address >> (8 * i)));
    return b;
}

// A request and its two status answers (busy, then idle); the state shown by the first.
quint8 run(DfuseBootloader &boot, quint16 block, const QByteArray &bytes)
{
    if (dnload(boot, block, bytes) != bytes.size())
        return 0xFF;
    const Answer busy = getStatus(boot);
    if (busy.state == 4)
        getStatus(boot);
    return busy.state;
}

} // namespace

class TestDfuseBootloader : public QObject
{
    Q_OBJECT

private slots:
    void strings();
    void eraseSetAddressWriteLeave();
    void writeOntoUnerasedFlashFails();
    void addressOutsideTheFlashFails();
    void unplugAfterBlocks();
};

void TestDfuseBootloader::strings()
{
    QCOMPARE(DfuseBootloader::stringDescriptorText(DfuseBootloader::FirstAltSetting),
             QString("@Internal Flash  /0x08000000/64*002Kg"));
    const QByteArray functional = DfuseBootloader::functionalDescriptor();
    QCOMPARE(functional.toHex(' '), QByteArray("09 21 0b ff 00 00 08 1a 01"));

    DfuseBootloader boot;
    boot.plug();
    unsigned char b[255] = {};
    QCOMPARE(boot.controlTransfer(0x80, 6, 0x0300, 0, b, 255), 4);
    QCOMPARE(boot.controlTransfer(0x80, 6, 0x0303, 0x0409, b, 255), 2 + 2 * 12);
    QCOMPARE(b[2], uchar('3'));
}

void TestDfuseBootloader::eraseSetAddressWriteLeave()
{
    DfuseBootloader boot;
    QByteArray left;
    boot.setLeftHandler([&](const QByteArray &flash) { left = flash; });
    boot.plug();
    QCOMPARE(getStatus(boot).state, quint8(2)); // dfuIDLE

    QCOMPARE(run(boot, 0, command(0x41, kFlash + 2048)), quint8(4));
    QCOMPARE(run(boot, 0, command(0x21, kFlash + 2048)), quint8(4));
    const QByteArray data(100, char(0xA5));
    QCOMPARE(dnload(boot, 2, data), 100);
    const Answer busy = getStatus(boot);
    QCOMPARE(busy.state, quint8(4));
    QVERIFY(busy.poll > 0);
    QCOMPARE(getStatus(boot).state, quint8(5)); // dfuDNLOAD-IDLE
    QCOMPARE(boot.flash().mid(2048, 100), data);
    QCOMPARE(uchar(boot.flash().at(2148)), uchar(0xFF)); // the rest of the page erased

    // Abort to idle, then the leave: dfuMANIFEST once, and the device is gone.
    QCOMPARE(boot.controlTransfer(0x21, 6, 0, 0, nullptr, 0), 0);
    QCOMPARE(getStatus(boot).state, quint8(2));
    QCOMPARE(dnload(boot, 2, QByteArray()), 0);
    QCOMPARE(getStatus(boot).state, quint8(7));
    QVERIFY(!boot.isPresent());
    QCOMPARE(left.mid(2048, 100), data);
    QCOMPARE(getStatus(boot).result, int(LIBUSB_ERROR_NO_DEVICE));
}

void TestDfuseBootloader::writeOntoUnerasedFlashFails()
{
    DfuseBootloader boot;
    boot.plug();
    // The old firmware at the flash start was never erased.
    QCOMPARE(run(boot, 0, command(0x21, kFlash)), quint8(4));
    QCOMPARE(dnload(boot, 2, QByteArray(16, char(0))), 16);
    const Answer failed = getStatus(boot);
    QCOMPARE(failed.state, quint8(10)); // dfuERROR
    QCOMPARE(failed.status, quint8(6));  // errPROG
    // A DNLOAD in dfuERROR stalls; CLRSTATUS brings it back to idle.
    QCOMPARE(dnload(boot, 2, QByteArray(16, char(0))), int(LIBUSB_ERROR_PIPE));
    QCOMPARE(boot.controlTransfer(0x21, 4, 0, 0, nullptr, 0), 0);
    const Answer cleared = getStatus(boot);
    QCOMPARE(cleared.state, quint8(2));
    QCOMPARE(cleared.status, quint8(0));
}

void TestDfuseBootloader::addressOutsideTheFlashFails()
{
    DfuseBootloader boot;
    boot.plug();
    QCOMPARE(run(boot, 0, command(0x41, kFlash + 64 * 2048)), quint8(10));
    QCOMPARE(getStatus(boot).status, quint8(8)); // errADDRESS
}

void TestDfuseBootloader::unplugAfterBlocks()
{
    DfuseBootloader boot;
    bool gone = false;
    boot.setGoneHandler([&] { gone = true; });
    boot.setUnplugAfterBlocks(2);
    boot.plug();
    QCOMPARE(run(boot, 0, command(0x41, kFlash + 4096)), quint8(4));
    QCOMPARE(run(boot, 0, command(0x21, kFlash + 4096)), quint8(4));
    QCOMPARE(run(boot, 2, QByteArray(8, char(1))), quint8(4));
    QVERIFY(!gone);
    QCOMPARE(dnload(boot, 3, QByteArray(8, char(2))), 8);
    QVERIFY(gone);
    QCOMPARE(getStatus(boot).result, int(LIBUSB_ERROR_NO_DEVICE));
    QCOMPARE(boot.blocksReceived(), 2);
}

QTEST_APPLESS_MAIN(TestDfuseBootloader)
#include "tst_dfusebootloader.moc"
