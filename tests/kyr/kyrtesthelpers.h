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

// A KYR decoder's two memories, answering exactly as scripted: bit questions ("A0|id", status 1
// when the bit has the value asked about) and acknowledged text-byte writes ("E0|id", the form
// used by address). Plain byte writes are not seen here (they get no answer). For faults:
// deafBit0 makes that many questions about bit 0 of a text byte go unanswered, nackTextWrites
// makes that many writes of a text byte get a record of status 0.
// The script runs on the worker; read the members only while no task runs.
struct ScriptedDecoder {
    QByteArray address = QByteArray(1, '\0'); // broadcast
    int consistId = 1;
    QByteArray cv = QByteArray(64, '\0');
    QByteArray text = QByteArray(12, '\0');
    std::map<int, int> deafBit0;
    std::map<int, int> nackTextWrites;

    std::optional<AckRecord> answer(const SentFrame &f)
    {
        const QByteArray &p = f.payload;
        if (!p.startsWith(address) || p.size() != address.size() + 4 || quint8(p[address.size()]) != 0x1A)
            return std::nullopt;
        const quint8 op = quint8(p[address.size() + 1]);
        const int index = quint8(p[address.size() + 2]);
        const quint8 arg = quint8(p[address.size() + 3]);
        if (op == (0xE0 | consistId) && index < text.size()) {
            if (nackTextWrites[index] > 0) {
                --nackTextWrites[index];
                return ScriptedResponder::ack(0);
            }
            text[index] = char(arg);
            return ScriptedResponder::ack(1);
        }
        if (op != (0xA0 | consistId))
            return std::nullopt;
        const bool textMemory = arg & 0x40;
        const QByteArray &mem = textMemory ? text : cv;
        if (index >= mem.size())
            return ScriptedResponder::ack(0);
        if (textMemory && (arg & 7) == 0 && deafBit0[index] > 0) {
            --deafBit0[index];
            return ScriptedResponder::ack(0);
        }
        const bool isSet = (quint8(mem[index]) >> (arg & 7)) & 1;
        return ScriptedResponder::ack(isSet == bool(arg & 0x08) ? 1 : 0);
    }
};
