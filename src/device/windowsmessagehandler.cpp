/*
 * Passes the native device-change message and WM_USER + 1 on as a signal carrying the message and
 * its two parameters.
 */
#include "windowsmessagehandler.h"

#include "platform/devicemessages.h"

#include <QDebug>

bool WindowsMessageHandler::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    Q_UNUSED(result);
    // Messages of other native event types, and null messages, are ignored before any cast.
    if (eventType != platform::kNativeEventType || !message)
        return false;

    const auto *msg = static_cast<const platform::Message *>(message);
    if (msg->message == platform::kWmDeviceChange)
        qDebug() << "WM_DEVICECHANGE received!";
    else if (msg->message == platform::kWmUser + 1)
        qDebug() << "Custom WM_USER message received!";
    else
        return false;

    emit customWindowsMessageReceived(msg->message, msg->wParam, msg->lParam);
    // Returning false here too means the message still reaches its window.
    return false;
}
