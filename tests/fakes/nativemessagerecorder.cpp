/*
 * Records each native event that reaches the application while the recorder lives, together with
 * the interface path decoded from device arrival and removal broadcasts. It then either passes the
 * event on or consumes it with a preset result. lines() renders the record as text for
 * comparisons.
 */
#include "nativemessagerecorder.h"

#include <QCoreApplication>

using namespace platform;

NativeMessageRecorder::NativeMessageRecorder(bool consume, qintptr answer) : m_consume(consume), m_answer(answer)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

NativeMessageRecorder::~NativeMessageRecorder()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool NativeMessageRecorder::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    const auto *msg = static_cast<const Message *>(message);
    const bool broadcast = msg->message == kWmDeviceChange
                           && (msg->wParam == kDbtDeviceArrival || msg->wParam == kDbtDeviceRemoveComplete);
    entries.push_back({eventType, *msg, broadcast ? interfacePathFromBroadcast(msg->lParam) : std::nullopt});
    // When not consuming, result is left untouched, and returning false lets Qt handle the message
    // as usual.
    if (m_consume)
        *result = m_answer;
    return m_consume;
}

QStringList NativeMessageRecorder::lines() const
{
    QStringList lines;
    for (const Entry &entry : entries)
        lines.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(entry.message.window)
                         .arg(entry.message.message, 0, 16)
                         .arg(entry.message.wParam, 0, 16)
                         .arg(entry.path.value_or(QStringLiteral("-"))));
    return lines;
}
