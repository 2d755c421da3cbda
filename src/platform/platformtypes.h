#pragma once

#include <QtGlobal>

// The handful of native types the device link keeps, in this layer's own terms.
namespace platform {

// Native handle of a top-level window (what QWidget::winId() returns).
using WindowHandle = quintptr;

// A registration for device-interface notifications; 0 when nothing is registered.
using NotificationHandle = quintptr;

// The three words of a native window message.
using MessageCode = quint32;
using WParam = quintptr;
using LParam = qintptr;

} // namespace platform
