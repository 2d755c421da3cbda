#pragma once

#include "platform/platformtypes.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

// Native event filter of the device link: passes device-change and WM_USER + 1 messages on as a
// signal and lets every message go on to its window.
class WindowsMessageHandler : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void customWindowsMessageReceived(platform::MessageCode message, platform::WParam wParam,
                                      platform::LParam lParam);
};
