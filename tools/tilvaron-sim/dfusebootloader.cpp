/*
 * Emulates a DFU bootloader on endpoint 0: controlTransfer dispatches each request under one mutex
 * and drives the DFU state machine over a byte image of the flash. A DNLOAD only stores its block.
 * The next GETSTATUS runs the block through execute, which treats block 0 as a command (set
 * address, page or mass erase, read unprotect) and blocks from 2 as data written at the set
 * address. A zero-length DNLOAD starts the leave, and the GETSTATUS after it hands the flash to
 * the left handler. Handlers are copied and called after the lock is released, so they can call
 * the object's methods without deadlocking.
 */
#include "dfusebootloader.h"

#include <libusb.h>

#include <cstring>

namespace tilvaronsim {

namespace {

constexpr quint8 kRequestOut = 0x21; // class, interface, host to device
constexpr quint8 kRequestIn = 0xA1;
constexpr quint8 kStandardIn = 0x80;
constexpr quint8 kGetDescriptor = 6;

enum : quint8 { DFU_DETACH, DFU_DNLOAD, DFU_UPLOAD, DFU_GETSTATUS, DFU_CLRSTATUS, DFU_GETSTATE, DFU_ABORT };

constexpr quint8 kCmdSetAddress = 0x21;
constexpr quint8 kCmdErase = 0x41;
constexpr quint8 kCmdReadUnprotect = 0x92;

// 64 pages of 2048 bytes give 131072 bytes.
constexpr quint32 kFlashSize = quint32(DfuseBootloader::kPageSize) * DfuseBootloader::kPageCount;
// What the old firmware occupies before the first download.
constexpr int kOldFirmwareSize = 40 * 1024;

// Little-endian: the bytes 00 00 00 08 at the offset give 0x08000000.
quint32 le32(const QByteArray &bytes, int offset)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + offset);
    // p[3] is widened to quint32 before the shift by 24, because an int promoted from uchar could
    // overflow into the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (quint32(p[3]) << 24);
}

// Copies at most wLength bytes and returns that count as the bytes transferred; a host that asks
// for 2 bytes of the 9-byte descriptor gets 2.
int copyOut(const QByteArray &bytes, unsigned char *data, quint16 wLength)
{
    const int count = int(qMin<qsizetype>(wLength, bytes.size()));
    if (count > 0)
        memcpy(data, bytes.constData(), size_t(count));
    return count;
}

} // namespace

DfuseBootloader::DfuseBootloader()
    : m_flash(int(kFlashSize), char(0xFF))
{
    for (int i = 0; i < kOldFirmwareSize; ++i)
        m_flash[i] = char(0x5A ^ (i & 0xFF));
}

// Resets the protocol state and the data-block count for a new plug-in; flash, timing, handlers
// and the unplug setting stay.
void DfuseBootloader::plug()
{
    QMutexLocker lock(&m_mutex);
    m_present = true;
    m_state = dfuIdle;
    m_status = ok;
    m_address = kFlashStart;
    m_pending.clear();
    m_blocks = 0;
}

void DfuseBootloader::unplug()
{
    QMutexLocker lock(&m_mutex);
    m_present = false;
}

bool DfuseBootloader::isPresent() const
{
    QMutexLocker lock(&m_mutex);
    return m_present;
}

QByteArray DfuseBootloader::flash() const
{
    QMutexLocker lock(&m_mutex);
    return m_flash;
}

void DfuseBootloader::setFlash(const QByteArray &bytes)
{
    QMutexLocker lock(&m_mutex);
    // Copies at most the flash size from offset 0; flash bytes beyond the given array keep their
    // value.
    m_flash.replace(0, qMin<qsizetype>(bytes.size(), m_flash.size()), bytes.left(m_flash.size()));
}

void DfuseBootloader::setTiming(Timing timing)
{
    QMutexLocker lock(&m_mutex);
    m_timing = timing;
}

void DfuseBootloader::setUnplugAfterBlocks(int n)
{
    QMutexLocker lock(&m_mutex);
    m_unplugAfterBlocks = n;
}

int DfuseBootloader::blocksReceived() const
{
    QMutexLocker lock(&m_mutex);
    return m_blocks;
}

void DfuseBootloader::setLeftHandler(LeftHandler handler)
{
    QMutexLocker lock(&m_mutex);
    m_left = std::move(handler);
}

void DfuseBootloader::setGoneHandler(GoneHandler handler)
{
    QMutexLocker lock(&m_mutex);
    m_gone = std::move(handler);
}

QString DfuseBootloader::stringDescriptorText(quint8 index)
{
    switch (index) {
    case Manufacturer: return QStringLiteral("STMicroelectronics");
    case Product: return QStringLiteral("STM32  BOOTLOADER");
    case Serial: return QLatin1String(kSerialNumber);
    case FirstAltSetting: return QStringLiteral("@Internal Flash  /0x08000000/64*002Kg");
    case FirstAltSetting + 1: return QStringLiteral("@Option Bytes  /0x1FFFF800/01*016 e");
    default: return {};
    }
}

QByteArray DfuseBootloader::functionalDescriptor()
{
    // Can download and upload, detaches by itself; DfuSe.
    const char bytes[] = {9, 0x21, 0x0B, char(0xFF), 0, char(kTransferSize & 0xFF), char(kTransferSize >> 8), 0x1A, 0x01};
    return QByteArray(bytes, sizeof bytes);
}

int DfuseBootloader::standardDescriptor(quint16 wValue, unsigned char *data, quint16 wLength) const
{
    const quint8 type = quint8(wValue >> 8);
    const quint8 index = quint8(wValue);
    if (type == 0x21)
        return copyOut(functionalDescriptor(), data, wLength);
    if (type != LIBUSB_DT_STRING)
        return LIBUSB_ERROR_PIPE;
    QByteArray bytes;
    if (index == 0) {
        bytes = QByteArray::fromHex("04030904"); // US English
    } else {
        const QString text = stringDescriptorText(index);
        if (text.isEmpty())
            return LIBUSB_ERROR_PIPE;
        // A string descriptor is a length byte of 2 plus two per UTF-16 unit, then the type, then
        // each unit low byte first; "ab" gives 06 03 61 00 62 00.
        bytes.append(char(2 + 2 * text.size()));
        bytes.append(char(LIBUSB_DT_STRING));
        for (QChar c : text) {
            bytes.append(char(c.unicode() & 0xFF));
            bytes.append(char(c.unicode() >> 8));
        }
    }
    return copyOut(bytes, data, wLength);
}

int DfuseBootloader::stall()
{
    // A stall also puts the state machine in dfuError, so further DNLOADs stall until a CLRSTATUS.
    m_state = dfuError;
    m_status = errStalledPkt;
    return LIBUSB_ERROR_PIPE;
}

DfuseBootloader::Status DfuseBootloader::erasePage(quint32 address)
{
    // The unsigned subtraction runs only once address >= kFlashStart. Any address inside a page
    // erases the whole page; 0x08000900 is page 1 (0x900 / 2048 = 1).
    if (address < kFlashStart || address - kFlashStart >= kFlashSize)
        return errAddress;
    const int page = int((address - kFlashStart) / kPageSize);
    m_flash.replace(page * kPageSize, kPageSize, QByteArray(kPageSize, char(0xFF)));
    return ok;
}

DfuseBootloader::Status DfuseBootloader::write(quint32 address, const QByteArray &bytes)
{
    // The end is computed in 64 bits so that address plus size cannot wrap around the flash-end
    // check.
    if (address < kFlashStart || address - kFlashStart + quint64(bytes.size()) > kFlashSize)
        return errAddress;
    const int offset = int(address - kFlashStart);
    // The flash cell must have been erased: programming only clears bits.
    for (int i = 0; i < bytes.size(); ++i) {
        if (uchar(m_flash[offset + i]) != 0xFF)
            return errProg;
    }
    m_flash.replace(offset, bytes.size(), bytes);
    return ok;
}

quint32 DfuseBootloader::execute()
{
    // The stored request is taken and emptied, so each DNLOAD runs once.
    const QByteArray request = std::exchange(m_pending, QByteArray());
    Status status = ok;
    quint32 poll = m_timing.command;
    // Block 0 carries a command: its first byte picks the command and the block size picks the
    // form.
    if (m_pendingBlock == 0) {
        const quint8 command = request.isEmpty() ? 0 : quint8(request[0]);
        if (command == kCmdSetAddress && request.size() == 5) {
            m_address = le32(request, 1);
        } else if (command == kCmdErase && request.size() == 5) {
            status = erasePage(le32(request, 1));
            poll = m_timing.erasePage;
        } else if (command == kCmdErase && request.size() == 1) {
            m_flash.fill(char(0xFF));
            poll = m_timing.massErase;
        } else if (command == kCmdReadUnprotect && request.size() == 1) {
            status = errTarget; // the chip is not protected
        } else {
            status = errStalledPkt;
        }
    } else if (m_pendingBlock >= 2) {
        // Block 2 lands at the set address and each later block kTransferSize bytes further on;
        // with 0x08000000 set, block 5 writes at 0x08001800.
        const quint64 address = m_address + quint64(m_pendingBlock - 2) * kTransferSize;
        status = address > 0xFFFFFFFFu ? errAddress : write(quint32(address), request);
        poll = m_timing.write;
    } else {
        status = errTarget; // block 1 has no meaning here
    }
    m_status = status;
    // A failing command reports no poll timeout and leaves the device in dfuError until CLRSTATUS.
    m_state = status == ok ? dfuDnbusy : dfuError;
    return status == ok ? poll : 0;
}

int DfuseBootloader::controlTransfer(quint8 bmRequestType, quint8 bRequest, quint16 wValue, quint16 wIndex,
                                     unsigned char *data, quint16 wLength)
{
    QMutexLocker lock(&m_mutex);
    if (!m_present)
        return LIBUSB_ERROR_NO_DEVICE;
    // Descriptor requests are answered before the class-request checks, so they need no matching
    // interface index.
    if (bmRequestType == kStandardIn && bRequest == kGetDescriptor)
        return standardDescriptor(wValue, data, wLength);
    if ((bmRequestType != kRequestOut && bmRequestType != kRequestIn) || wIndex != kInterfaceNumber)
        return stall();

    switch (bRequest) {
    case DFU_DNLOAD: {
        // A DNLOAD while the previous block still waits for its GETSTATUS (dfuDnloadSync) stalls.
        if (bmRequestType != kRequestOut || (m_state != dfuIdle && m_state != dfuDnloadIdle)
            || wLength > kTransferSize)
            return stall();
        if (wLength == 0) {
            m_state = dfuManifestSync;
            return 0;
        }
        m_pendingBlock = wValue;
        m_pending = QByteArray(reinterpret_cast<const char *>(data), wLength);
        m_state = dfuDnloadSync;
        // Only data blocks (wValue >= 2) count here. With 3, the device vanishes right after
        // storing the third data block, which never runs because later requests find no device,
        // yet this DNLOAD still reports success.
        if (wValue >= 2 && ++m_blocks == m_unplugAfterBlocks) {
            m_present = false;
            GoneHandler gone = m_gone;
            lock.unlock();
            if (gone)
                gone();
        }
        return wLength;
    }
    case DFU_GETSTATUS: {
        if (bmRequestType != kRequestIn || wLength < 6)
            return stall();
        quint32 poll = 0;
        State shown = m_state;
        bool leaving = false;
        // GETSTATUS advances the state: dfuDnloadSync runs the stored request and dfuDnbusy
        // becomes dfuDnloadIdle. A host therefore needs two GETSTATUS calls per block before the
        // next DNLOAD.
        switch (m_state) {
        case dfuDnloadSync:
            poll = execute();
            shown = m_state;
            break;
        case dfuDnbusy:
            m_state = dfuDnloadIdle;
            shown = m_state;
            break;
        case dfuManifestSync:
            // Answers once more, then starts the firmware at the address set last.
            shown = dfuManifest;
            poll = m_timing.manifest;
            leaving = true;
            break;
        default:
            break;
        }
        // The six bytes are the status, the poll timeout as a 24-bit little-endian value, the
        // state shown and a zero string index.
        const uchar answer[6] = {m_status, uchar(poll), uchar(poll >> 8), uchar(poll >> 16), shown, 0};
        memcpy(data, answer, 6);
        // After the leave answer the device is gone, and the handler gets the copy of the flash
        // taken under the lock.
        if (leaving) {
            m_present = false;
            const QByteArray written = m_flash;
            LeftHandler left = m_left;
            lock.unlock();
            if (left)
                left(written);
        }
        return 6;
    }
    case DFU_CLRSTATUS:
        if (bmRequestType != kRequestOut || m_state != dfuError)
            return stall();
        m_state = dfuIdle;
        m_status = ok;
        return 0;
    case DFU_GETSTATE:
        if (bmRequestType != kRequestIn || wLength < 1)
            return stall();
        data[0] = m_state;
        return 1;
    case DFU_ABORT:
        // ABORT stalls in dfuDnbusy and dfuError; otherwise it drops any stored request.
        if (bmRequestType != kRequestOut
            || !(m_state == dfuIdle || m_state == dfuDnloadSync || m_state == dfuDnloadIdle
                 || m_state == dfuManifestSync || m_state == dfuUploadIdle))
            return stall();
        m_pending.clear();
        m_state = dfuIdle;
        return 0;
    case DFU_DETACH: // already in DFU mode
    case DFU_UPLOAD: // nothing here reads the flash back
    default:
        return stall();
    }
}

} // namespace tilvaronsim
