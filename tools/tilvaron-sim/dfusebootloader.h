#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace tilvaronsim {

// The line tilvaron-sim prints on standard output when the firmware-update request has sent the
// device into its bootloader (its serial side is gone by then).
inline constexpr char kBootloaderLine[] = "bootloader";

// The programming device's bootloader (an STM32 system bootloader) as a host meets it over USB:
// DFU 1.1 with the DfuSe extension, one interface with alternate settings for the internal flash
// (64 pages of 2 KiB at 0x08000000) and the option bytes, its status and state machine, poll
// timeouts, page and mass erase, set address, write and leave. Flash is written only where it
// was erased, as on the chip. Thread-safe: the host's USB calls come from a download thread.
//
//     DfuseBootloader boot;
//     boot.plug();
//     boot.controlTransfer(0x21, 1, 0, 0, command, 5);   // DNLOAD of a special command
//     boot.flash()                                        // after the leave
class DfuseBootloader
{
public:
    static constexpr quint16 kVendorId = 0x0483;
    static constexpr quint16 kProductId = 0xDF11;
    static constexpr quint16 kBcdDevice = 0x2200;
    static constexpr quint8 kMaxPacketSize0 = 64;
    static constexpr quint8 kInterfaceNumber = 0;
    static constexpr quint8 kAltSettings = 2;
    static constexpr quint32 kFlashStart = 0x08000000;
    static constexpr int kPageSize = 2048;
    static constexpr int kPageCount = 64;
    static constexpr quint16 kTransferSize = 2048;
    static constexpr char kSerialNumber[] = "3574364C3034";

    // String descriptor indexes.
    enum StringIndex : quint8 { Manufacturer = 1, Product = 2, Serial = 3, FirstAltSetting = 4 };

    // Poll timeouts the device asks for, in milliseconds.
    struct Timing
    {
        quint32 erasePage = 25;
        quint32 massErase = 100;
        quint32 write = 20;
        quint32 command = 1;  // set address
        quint32 manifest = 5;
    };

    // Called on the thread of the USB call, without the device's lock held.
    using LeftHandler = std::function<void(const QByteArray &flash)>; // after the leave request
    using GoneHandler = std::function<void()>;                         // vanished (a fault)

    DfuseBootloader();

    // Arrives in dfuIDLE; the flash keeps what it holds.
    void plug();
    // Vanishes without leaving: every later request fails as for a device that is gone.
    void unplug();
    bool isPresent() const;

    QByteArray flash() const;
    void setFlash(const QByteArray &bytes); // from the flash start, the rest as it was
    void setTiming(Timing timing);
    // Vanishes right after it received the n-th data block (from 1) of a plug-in; 0: never.
    void setUnplugAfterBlocks(int n);
    int blocksReceived() const;
    void setLeftHandler(LeftHandler handler);
    void setGoneHandler(GoneHandler handler);

    // Strings and the layouts of the alternate settings, as the interface strings give them.
    static QString stringDescriptorText(quint8 index);
    // The 9-byte DFU functional descriptor (type 0x21).
    static QByteArray functionalDescriptor();

    // One control transfer on endpoint 0, answered like the chip: bytes transferred, or a
    // negative libusb error code (a stall is LIBUSB_ERROR_PIPE, a vanished device
    // LIBUSB_ERROR_NO_DEVICE). Standard GET_DESCRIPTOR of strings and of the functional
    // descriptor, and the DFU class requests on the interface.
    int controlTransfer(quint8 bmRequestType, quint8 bRequest, quint16 wValue, quint16 wIndex,
                        unsigned char *data, quint16 wLength);

private:
    enum State : quint8 {
        dfuIdle = 2,
        dfuDnloadSync = 3,
        dfuDnbusy = 4,
        dfuDnloadIdle = 5,
        dfuManifestSync = 6,
        dfuManifest = 7,
        dfuUploadIdle = 9,
        dfuError = 10,
    };
    enum Status : quint8 {
        ok = 0,
        errTarget = 1,
        errWrite = 3,
        errErase = 4,
        errProg = 6,
        errAddress = 8,
        errStalledPkt = 15,
    };

    int standardDescriptor(quint16 wValue, unsigned char *data, quint16 wLength) const;
    int stall();
    // Runs the request received last, once its status is asked for; the poll timeout it needs.
    quint32 execute();
    Status erasePage(quint32 address);
    Status write(quint32 address, const QByteArray &bytes);

    mutable QMutex m_mutex; //!< Protects everything below
    QByteArray m_flash;
    Timing m_timing;
    bool m_present = false;
    State m_state = dfuIdle;
    Status m_status = ok;
    quint32 m_address = kFlashStart;
    quint16 m_pendingBlock = 0;
    QByteArray m_pending;
    int m_unplugAfterBlocks = 0;
    int m_blocks = 0;
    LeftHandler m_left;
    GoneHandler m_gone;
};

} // namespace tilvaronsim
