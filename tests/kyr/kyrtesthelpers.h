#pragma once

#include "scriptedresponder.h"
#include "sentframe.h"
#include "workerrun.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <map>
#include <typeindex>

// A body to run on the worker thread, as a table column.
using WorkerBody = std::function<TaskResult(TaskWorker *)>;
Q_DECLARE_METATYPE(WorkerBody)

// What a body run on the worker ended with, as one comparable word.
inline QString outcomeText(const WorkerOutcome &out)
{
    if (!out.finished)
        return QStringLiteral("time-out");
    if (out.exception) {
        QString name = QString::fromLatin1(out.exception->name());
        // Itanium names: "19NoResponseException"; keep only the class name.
        while (!name.isEmpty() && name.front().isDigit())
            name.remove(0, 1);
        return name;
    }
    if (const bool *b = std::get_if<bool>(&out.result))
        return *b ? QStringLiteral("true") : QStringLiteral("false");
    if (const int *i = std::get_if<int>(&out.result))
        return QString::number(*i);
    if (const quint8 *u = std::get_if<quint8>(&out.result))
        return QStringLiteral("byte %1").arg(*u);
    return QStringLiteral("done");
}

inline QStringList describe(const QList<SentFrame> &frames)
{
    QStringList texts;
    for (const SentFrame &f : frames)
        texts.append(f.describe());
    return texts;
}

// A coach decoder's two memories answering KYR bit questions and byte writes by consist ID, for
// scripts that need exact control (the simulator covers the rest). Status 1 answers a bit
// question that matches; writes are stored (a Plain frame, so no answer is sent).
struct ScriptedCoach {
    int consistId = 1;
    QByteArray cv = QByteArray(64, '\0');
    QByteArray text = QByteArray(12, '\0');

    // Answer to a bit question, or nullopt when the packet is not one for this coach.
    std::optional<AckRecord> answer(const SentFrame &f) const
    {
        const QByteArray &p = f.payload;
        if (p.size() != 5 || quint8(p[1]) != 0x1A || quint8(p[2]) != (0xA0 | consistId))
            return std::nullopt;
        const quint8 arg = quint8(p[4]);
        const QByteArray &mem = (arg & 0x40) ? text : cv;
        const int index = quint8(p[3]);
        if (index >= mem.size())
            return ScriptedResponder::ack(0);
        const bool isSet = (quint8(mem[index]) >> (arg & 7)) & 1;
        return ScriptedResponder::ack(isSet == bool(arg & 0x08) ? 1 : 0);
    }
};
