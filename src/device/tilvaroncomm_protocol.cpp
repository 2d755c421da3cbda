// The frame protocol of the Tilvaron device: packet encoding, simple commands, reply dispatch.
#include "tilvaroncomm.h"

#include "taskexceptions.h"
#include "tilvaronevents.h"

#include <QDataStream>
#include <QDebug>
#include <QLocale>
#include <QThread>

namespace {

void appendU16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

// The u16 bit count is the narrowest length field of a packet frame: a stream within it also
// keeps every frame's u16 length field (stream size plus at most 6) in range.
constexpr qint64 kMaxBitCount = 0xFFFF;

// Computed wide, since preamble counts from command texts reach the limits of int.
qint64 streamBitCount(int preambleBits, qsizetype bytesWithCheck)
{
    return qint64(qMax(preambleBits, 0)) + 9 * qint64(bytesWithCheck) + 1;
}

// The DCC bit sequence of one packet, packed behind its u16 bit count: preamble of 1 bits,
// then each byte behind a 0 start bit, most significant bit first, then the final 1 bit.
QByteArray packBitStream(int preambleBits, const QByteArray &bytesWithCheck)
{
    preambleBits = qMax(preambleBits, 0);
    const int bitCount = int(streamBitCount(preambleBits, bytesWithCheck.size()));

    QByteArray bits((bitCount + 7) / 8, '\0');
    int pos = 0;
    auto put = [&](bool one) {
        if (one)
            bits[pos / 8] = char(quint8(bits[pos / 8]) | (0x80 >> (pos % 8)));
        ++pos;
    };
    for (int i = 0; i < preambleBits; ++i)
        put(true);
    for (char byte : bytesWithCheck) {
        put(false);
        for (int b = 7; b >= 0; --b)
            put((quint8(byte) >> b) & 1);
    }
    put(true);

    QByteArray stream;
    stream.reserve(2 + bits.size());
    appendU16(stream, quint16(bitCount));
    stream.append(bits);
    return stream;
}

bool isWorkerThread(const TaskWorker &worker)
{
    return QThread::currentThread() == &worker;
}

} // namespace

QByteArray TilvaronComm::encodePacketFrame(int preambleBits, const QByteArray &bytesWithCheck,
                                           PacketMode mode, quint16 param)
{
    const QByteArray stream = packBitStream(preambleBits, bytesWithCheck);
    const auto n = quint16(stream.size());

    QByteArray frame;
    switch (mode) {
    case PacketMode::Plain:
        appendU16(frame, tilvaron::kCmdPacketPlain);
        appendU16(frame, n);
        break;
    case PacketMode::Star:
        appendU16(frame, tilvaron::kCmdPacketStar);
        appendU16(frame, n);
        break;
    case PacketMode::AckDetect:
        appendU16(frame, tilvaron::kCmdPacketAck);
        appendU16(frame, quint16(n + 6));
        appendU16(frame, tilvaron::kAckDetectFixed);
        appendU16(frame, 0);
        appendU16(frame, param);
        break;
    case PacketMode::ModuleQuery:
        appendU16(frame, tilvaron::kCmdPacketModule);
        appendU16(frame, quint16(n + 2));
        appendU16(frame, param);
        break;
    default:
        break; // unknown modes carry the bare stream
    }
    frame.append(stream);
    return frame;
}

void TilvaronComm::sendPacket(int preambleBits, QByteArray payload, PacketMode mode, quint16 param)
{
    // Refused before anything is built or traced: its length fields would wrap.
    if (streamBitCount(preambleBits, payload.size() + 1) > kMaxBitCount) {
        qDebug() << "Packet too long for its frame:" << preambleBits << "preamble bits," << payload.size() << "bytes";
        throw WrongParameterException();
    }
    const QString hex = QString::fromLatin1(payload.toHex(' '));
    qDebug().noquote() << "DCC payload" << hex;
    postEvent(TilvaronTextMessage(QStringLiteral("\n{") + hex + (param != 0 ? QStringLiteral("} -> ") : QStringLiteral("}")),
                                  1, true));

    payload.append(char(xorChecksum(payload)));
    const QByteArray frame = encodePacketFrame(preambleBits, payload, mode, param);

    if (isWorkerThread(taskWorker)) {
        taskWorker.runHigherPriorityTasks();
        // One of them may have reset the consist IDs this packet is addressed to.
        taskWorker.endIfCancelled();
    } else {
        qDebug() << "Voláno ze špatného vlákna!";
    }

    emit writeDataRequest(frame);
}

void TilvaronComm::sendSimpleCommand(quint16 code)
{
    QByteArray frame;
    appendU16(frame, code);
    appendU16(frame, 0);
    emit writeDataRequest(frame);
    if (!isWorkerThread(taskWorker))
        qDebug() << "Voláno ze špatného vlákna!";
}

void TilvaronComm::onDataReceived(bool complete)
{
    if (!complete) {
        rxBuffer.clear();
        return;
    }

    const quint16 tag = tilvaron::readU16(rxBuffer.constData());
    const quint16 length = tilvaron::readU16(rxBuffer.constData() + 2);
    postEvent(TilvaronTextMessage(QStringLiteral("Přijímám tag %1, délka %2, data %3")
                                      .arg(tag)
                                      .arg(length)
                                      .arg(QString::fromLatin1(rxBuffer.mid(tilvaron::kHeaderSize).toHex())),
                                  3, true));

    // The splitter guarantees 4 <= length <= size; a frame too short for its content is dropped
    // without reading past its end.
    const char *body = rxBuffer.constData() + tilvaron::kHeaderSize;
    const int bodySize = length - tilvaron::kHeaderSize;
    auto fits = [&](int needed) {
        if (bodySize >= needed)
            return true;
        qDebug() << "Frame too short, tag" << tag << "length" << length;
        return false;
    };

    switch (tag) {
    case tilvaron::kTagAck:
        if (fits(tilvaron::kRecordSize))
            handleAckFrame(AckRecord::fromBytes(body));
        break;
    case tilvaron::kTagButton:
        if (fits(tilvaron::kButtonDataSize))
            postEvent(TilvaronBtnPressed(tilvaron::readU32(body)));
        break;
    case tilvaron::kTagModule:
        if (fits(tilvaron::kRecordSize)) {
            const ModuleComRecord record = ModuleComRecord::fromBytes(body);
            postEvent(TilvaronModuleCom(record));
            taskWorker.onModuleRecord(record);
        }
        break;
    case tilvaron::kTagVersion: {
        // The stream covers this frame only, so a text length running past it cannot be read.
        const QByteArray frame = QByteArray::fromRawData(rxBuffer.constData(), length);
        QDataStream stream(frame);
        stream.setByteOrder(QDataStream::LittleEndian);
        stream.skipRawData(tilvaron::kHeaderSize);
        handleVersionFrame(stream);
        break;
    }
    default:
        qDebug() << "Unknown response tag" << tag << "length" << length;
        break;
    }

    rxBuffer.remove(0, length);
}

void TilvaronComm::handleAckFrame(const AckRecord &record)
{
    if (record.currentMa != 0) {
        // Difference of the two unsigned fields as a signed value.
        const int durationUs = int(record.ackEndUs) - int(record.ackStartUs);
        const QString duration = record.ackEndUs == 0 ? QStringLiteral("?")
                                                      : QString::number(durationUs / 1000.0, 'g', 6);
        const QString latency = QString::number(record.ackStartUs / 1000.0, 'g', QLocale::FloatingPointShortest);
        postEvent(TilvaronTextMessage(QStringLiteral("ACK (%1 mA, délka %2 ms, latence %3 ms)")
                                          .arg(record.currentMa)
                                          .arg(duration, latency),
                                      1, true));
    } else {
        postEvent(TilvaronTextMessage(QStringLiteral("NACK"), 1, true));
        qDebug() << "NACK";
    }
    taskWorker.onAckRecord(record);
}

bool TilvaronComm::isOwnDevice(const QString &serialNumber)
{
    return serialNumber.size() == 15 && serialNumber == QLatin1String("KYR.TILVARON_V1");
}

QByteArray TilvaronComm::hexTextToBytes(const QString &text)
{
    QByteArray bytes;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i).isSpace()) {
            ++i;
            continue;
        }
        if (const std::optional<uint> value = tilvaron::hexGroupValue(QStringView(text).mid(i, 2)))
            bytes.append(char(*value & 0xFF));
        else
            qWarning() << "Invalid BCD data at index:" << i;
        i += 2;
    }
    return bytes;
}

quint8 TilvaronComm::xorChecksum(const QByteArray &bytes)
{
    quint8 x = 0;
    for (char b : bytes)
        x ^= quint8(b);
    return x;
}
