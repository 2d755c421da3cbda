#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

class QDataStream;

// The firmware version record carried by the device's version reply and by the firmware image.
struct FirmwareVersionBlock {
    static constexpr int kHeadSize = 12;
    // Where the block stands in a raw firmware image.
    static constexpr qint64 kImageOffset = 192;

    quint8 reserved1 = 0;
    quint8 major = 0;
    quint16 minor = 0;
    quint32 buildTime = 0; // seconds since 1970-01-01 UTC; the only field compared
    quint16 reserved2 = 0;
    quint16 textLength = 0;
    QByteArray text; // exactly textLength bytes

    // Reads one block from a little-endian stream; no value when the stream ends before the
    // block does.
    static std::optional<FirmwareVersionBlock> read(QDataStream &stream);

    // The UTF-8 text up to its first NUL.
    QString decodedText() const;
    // The text before its first blank (all of it when there is none) and the text after it.
    QString firstWord() const;
    QString description() const;

    // The build time in local time, "yyyy-MM-dd hh:mm:ss".
    QString buildTimeText() const;
};
