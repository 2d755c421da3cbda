#pragma once

#include <QObject>
#include <QString>

// Runs one firmware download of the embedded image through the download engine and turns the
// engine's progress reports into a signal. Created on the GUI thread, used and deleted on the
// pool thread that runs the download.
class UsbDfu : public QObject
{
    Q_OBJECT

public:
    UsbDfu() = default;

    // Blocks until the download ends: the engine's result (0 success, else the code of the
    // failure that ended the download), or -1 when the image or its temporary copy is not
    // available. Emits dfuFinished with the same value, and for a failure the last warning or
    // error that led to it, before it returns.
    int update();

    // Any thread: a running download ends at its next poll (within a fraction of a second), and
    // so does every later one until allowDownloads().
    static void stopDownloads();
    static void allowDownloads();

    // Called by the engine's progress hook on the download thread.
    void onEngineProgress(const char *desc, qulonglong curr, qulonglong max);

signals:
    void dfuProgress(QString desc, qulonglong curr, qulonglong max);
    void dfuFinished(int result, QString message);

private:
    int download();
    // A failure of the front end itself: warned and kept for dfuFinished; gives -1.
    int fail(const QString &message);

    QString failureMessage;
};
