/*
 * A test helper that replaces Qt's message handler for its lifetime and keeps every message as a
 * line, with warnings marked by a W: prefix. Lookups work on a copy taken under the mutex.
 */
#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Collects the application's log lines while it exists (any thread).
class MessageLog
{
public:
    MessageLog()
    {
        // The instance is set before the handler is installed, so a message logged right after
        // installation already finds this log.
        instance() = this;
        previous = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        // While this handler is installed, messages are not passed on to the previous handler; the
        // previous one is only restored here.
        qInstallMessageHandler(previous);
        instance() = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&lock);
        return collected;
    }
    int count(const QString &line) const { return int(lines().count(line)); }
    bool contains(const QString &part) const
    {
        for (const QString &l : lines())
            if (l.contains(part))
                return true;
        return false;
    }
    // "<task class> <priority>" of every "Inserting" line the worker wrote.
    QStringList queuedTasks() const
    {
        QStringList tasks;
        for (const QString &line : lines()) {
            if (!line.startsWith(QLatin1String("Inserting ")))
                continue;
            const QStringList words = line.split(u' ');
            QString type = words.value(1);
            // A line "Inserting 8TaskName x 2" yields "TaskName 2": digits are stripped from the
            // front of the second word, and the fourth word is the priority.
            while (!type.isEmpty() && type.front().isDigit())
                type.remove(0, 1); // the mangled name's length prefix
            tasks.append(type + u' ' + words.value(3));
        }
        return tasks;
    }

    void clear()
    {
        QMutexLocker locker(&lock);
        collected.clear();
    }

private:
    static MessageLog *&instance()
    {
        static MessageLog *log = nullptr;
        return log;
    }
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (MessageLog *log = instance()) {
            QMutexLocker locker(&log->lock);
            log->collected.append((type == QtWarningMsg ? QStringLiteral("W: ") : QString()) + message);
        }
    }

    QtMessageHandler previous = nullptr;
    mutable QMutex lock;
    QStringList collected;
};
