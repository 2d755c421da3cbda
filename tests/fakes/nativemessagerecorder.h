#pragma once

#include "devicemessages.h"

#include <QAbstractNativeEventFilter>
#include <QStringList>

#include <optional>
#include <vector>

// A native event filter for tests: installed on the application while it lives, it keeps every
// message that reaches it and answers with a preset verdict.
class NativeMessageRecorder : public QAbstractNativeEventFilter
{
public:
    struct Entry
    {
        QByteArray eventType;
        platform::Message message;
        // The interface path of an arrival or removal broadcast.
        std::optional<QString> path;
    };

    explicit NativeMessageRecorder(bool consume = false, qintptr answer = 0);
    ~NativeMessageRecorder() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // One line per message: window (decimal), message and wParam (hexadecimal), path or "-";
    // e.g. "9 219 8000 \\?\USB#..." for an arrival.
    QStringList lines() const;

    std::vector<Entry> entries;

private:
    bool m_consume;
    qintptr m_answer;
};
