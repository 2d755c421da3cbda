/*
 * Builds and reads the variable-length device-interface records that device messages carry in
 * lParam, and hands such messages to the application's native event filters. A buffer lays a
 * record out in word-aligned storage, interfacePathFromBroadcast reads the path back only within
 * the record's stated size, and delivery happens only on the GUI thread.
 */
#include "devicemessages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <cstddef>
#include <cstring>

namespace platform {

namespace {

// Offset of the path: 28 bytes, after three header words and the 16-byte class identifier.
constexpr std::size_t kNameOffset = offsetof(DeviceInterfaceBroadcast, name);

} // namespace

DeviceInterfaceBroadcastBuffer::DeviceInterfaceBroadcastBuffer(const Guid &interfaceClass,
                                                               const QString &interfacePath)
{
    // The path plus its NUL, but never less than the struct. A 3-character path needs 28 + 8 = 36
    // bytes, which is 9 words; an empty path needs 30 bytes, rounded up to 32, which is 8 words.
    const std::size_t nameBytes = (std::size_t(interfacePath.size()) + 1) * sizeof(char16_t);
    const std::size_t size = std::max(sizeof(DeviceInterfaceBroadcast), kNameOffset + nameBytes);
    m_words.assign((size + sizeof(quint32) - 1) / sizeof(quint32), 0);

    DeviceInterfaceBroadcast head;
    head.size = quint32(size);
    head.deviceType = kDbtDevTypDeviceInterface;
    head.classGuid = interfaceClass;
    auto *bytes = reinterpret_cast<char *>(m_words.data());
    // Only the head is copied; the name bytes come from the path.
    std::memcpy(bytes, &head, kNameOffset);
    // The words were zeroed, so the terminating NUL is already there.
    std::memcpy(bytes + kNameOffset, interfacePath.utf16(), nameBytes - sizeof(char16_t));
}

std::optional<QString> interfacePathFromBroadcast(LParam lParam)
{
    if (lParam == 0)
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const char *>(lParam);

    DeviceBroadcastHeader header;
    std::memcpy(&header, bytes, sizeof header);
    if (header.deviceType != kDbtDevTypDeviceInterface)
        return std::nullopt;
    // The record must hold at least one NUL after the head, and the upper bound limits how far the
    // loop reads.
    if (header.size < kNameOffset + sizeof(char16_t) || header.size > kMaxBroadcastSize) {
        qWarning() << "Malformed device-interface broadcast: size" << header.size;
        return std::nullopt;
    }

    // A size of 36 gives (36 - 28) / 2 = 4 characters at most.
    const std::size_t maxChars = (header.size - kNameOffset) / sizeof(char16_t);
    QString path;
    for (std::size_t i = 0; i < maxChars; ++i) {
        char16_t c;
        // The unit is copied out instead of dereferenced, so any alignment of lParam is read
        // correctly.
        std::memcpy(&c, bytes + kNameOffset + i * sizeof(char16_t), sizeof c);
        if (c == 0)
            return path;
        path.append(QChar(c));
    }
    qWarning() << "Malformed device-interface broadcast: path not terminated within" << header.size
               << "bytes";
    return std::nullopt;
}

bool deliverToNativeEventFilters(Message &message, qintptr *result)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        qWarning() << "Device message" << message.message << "not delivered: not on the GUI thread";
        return false;
    }
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(app->thread());
    if (!dispatcher)
        return false;
    qintptr ignored = 0;
    // Filters always get somewhere to write their answer, even when the caller wants none.
    return dispatcher->filterNativeEvent(QByteArray(kNativeEventType), &message,
                                         result ? result : &ignored);
}

} // namespace platform
