#pragma once

#include "dccaddress.h"
#include "dcctask.h"
#include "devicecomm.h"
#include "taskworker.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <initializer_list>
#include <typeindex>

class QDataStream;
struct TrainFormationConfig;

// The concrete link to the Tilvaron programming device: frame protocol, text commands, the
// firmware-version check and the requests that hand work to the task worker.
class TilvaronComm : public DeviceComm
{
    Q_OBJECT

public:
    explicit TilvaronComm(QWidget *window);
    ~TilvaronComm() override;

    // Requests (GUI thread unless noted): each only queues tasks and returns.
    // With count 0, the reset of every coach's consist ID: as it runs, the reads by consist ID
    // queued before it are dropped and a running one ends at its next packet or wait.
    void assignIds(int count);
    // The scans begun so far (resets asked for). A coach an assign finds carries the number of
    // the scan that assign was queued in: one of an earlier scan may answer after the window
    // has begun the next, and that coach loses its ID to the reset queued behind the assign.
    int scan() const { return scans; }
    void checkIdPresence(int count);
    void configTrainFormation(const TrainFormationConfig &config);
    void readByte(int index, int consistId, DccAddress address, int preambleBits);
    void readDecoderInfo(int consistId); // worker thread, from the ID assignment
    void readTxtId(int consistId);       // worker thread, from the ID assignment
    void writeTxtId(int consistId, const QByteArray &txtId);
    void sendFunctionGroups(DccAddress address, quint32 functionMask);
    void sendSpeedDirection(DccAddress address, int speed, int direction);
    void queueTextCommand(const QString &command, int priority);

    // The tasks each periodic request queues, built but not yet queued.
    using TaskBatch = TaskWorker::TaskBatch;
    static TaskBatch checkIdPresenceTasks(int count);
    static TaskBatch functionGroupsTasks(DccAddress address, quint32 functionMask);
    static TaskBatch speedDirectionTasks(DccAddress address, int speed, int direction);
    // Queues each request unless an equal one of an earlier tick still waits unstarted, so that
    // a slow link never lets periodic requests pile up. All are judged against the queue as it
    // stood before the call: equal requests of one tick (one for each address) all go.
    void queueUnlessWaiting(std::vector<TaskBatch> requests);

    // Whether a read of this coach's text ID is queued or running.
    bool isTxtIdReadQueued(int consistId) const;
    // Whether a text-ID write is queued or running. It runs in turn only, so its end status
    // arrives once it has left the queue.
    bool isTxtIdWriteQueued() const;

    // The formation scan's tick: queues an assign for consistId unless an assign is queued or
    // running, the coach that has taken consistId in this scan still has reads queued (the
    // window has not yet taken it in, so the same coach would answer again), or consistId is
    // beyond the last consist ID.
    void offerConsistId(int consistId);

    // Whether tasks the user asked for (formation write, CV reads, text-ID write) are queued or
    // running; the second also counts the firmware-version and text-ID reads of newly found coaches.
    bool hasUserWork() const;
    bool hasUserWorkOrScanReads() const;

    // GUI thread, when the owner is done with the link (the destructor calls it too): drops the
    // tasks that have not started; the running one ends at its next wait if it only reads, else
    // it finishes (a formation write with the coach it is writing) while its frames still go out
    // and its replies still come in. Returns when the worker has ended. Without a device every
    // wait ends at once.
    void shutDown();
    // GUI thread: the same end without waiting for it, for an owner whose event loop goes on
    // serving the link meanwhile. Whether the worker still runs: then its finished signal tells
    // when it has ended.
    bool beginShutDown();

    // Any thread: emits the simple command frame at once, without a task.
    void sendSimpleCommand(quint16 code);

    // Worker thread: encodes one DCC packet (the check byte is appended here) and emits its frame.
    // A packet whose bit count does not fit the frame's 16-bit fields throws
    // WrongParameterException before anything is traced, built or sent.
    void sendPacket(int preambleBits, QByteArray payload, PacketMode mode, quint16 param);

    // Worker thread: interprets one command text and sends at most one packet.
    void runTextCommand(QString command);

    static QByteArray hexTextToBytes(const QString &text);
    static quint8 xorChecksum(const QByteArray &bytes);
    // The packet frame for one payload (check byte already appended) that sendPacket accepts.
    static QByteArray encodePacketFrame(int preambleBits, const QByteArray &bytesWithCheck,
                                        PacketMode mode, quint16 param);

    TaskWorker taskWorker;

public slots:
    // Writes one CV in service mode, through the queue.
    void onWriteCv(int cvAddr, int cvVal);
    void onDfuProgress(const QString &desc, qulonglong curr, qulonglong max) const override;
    // A failed download is told in the status bar; a successful one by the device's return.
    void onDfuFinished(int result, const QString &message) const override;

private slots:
    void onTaskStatusChanged(std::type_index taskTypeIndex, bool isRunning);
    void onTaskStatusChanged(std::type_index taskTypeIndex, const std::exception &e);

protected:
    void onDataReceived(bool complete) override;
    bool isOwnDevice(const QString &serialNumber) override;
    void onConnected(bool opened, const QString &portName) override;
    void onDisconnected() override;

private:
    void queue(TaskBatch tasks);
    bool hasTaskOfKind(std::initializer_list<TaskKind> kinds) const;

    void handleAckFrame(const AckRecord &record);
    // stream: little-endian, over this frame only, positioned behind its header.
    void handleVersionFrame(QDataStream &stream);

    int scans = 0; // GUI thread, as the requests
    // Ends the running task's waits when the link breaks during a shutdown.
    QMetaObject::Connection linkLossWatch;
};
