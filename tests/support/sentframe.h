#pragma once

#include "tilvaronprotocol.h"

#include <QByteArray>
#include <QString>

// One frame that the system handed to the link, decoded from the raw bytes. The decoding is
// written from the wire rules, independently of the encoder under test, so that tests compare
// meaning rather than the encoder's own output.
struct SentFrame {
    QByteArray raw;
    quint16 code = 0;      // header command code ('c', 'f', 'a', 'm', or a simple command)
    quint16 length = 0;    // header length field (bytes behind the header)
    bool isPacket = false; // 'c', 'f', 'a' or 'm'
    bool wellFormed = false; // header length matches, stream decodes, padding bits are 0
    bool checkOk = false;  // the last stream byte is the XOR of the others
    quint16 param = 0;     // AckDetect / ModuleQuery param; 0 for the other frames
    int preambleBits = 0;
    QByteArray payload;    // packet bytes without the check byte
    bool fromWorker = false; // emitted on the task worker's thread

    bool isSimple() const { return !isPacket && length == 0 && raw.size() == tilvaron::kHeaderSize; }
    bool isAckDetect() const { return isPacket && code == tilvaron::kCmdPacketAck; }
    bool isModuleQuery() const { return isPacket && code == tilvaron::kCmdPacketModule; }

    // Compact text for comparisons and failure output:
    //   packets        "<letter> @<preamble> [&<param> ]<payload hex upper-case>" e.g. "a @12 &10000 7C 02 05"
    //   simple command "simple <letter>"                                           e.g. "simple 0"
    //   malformed      "<letter> !bad <raw hex>"
    //   anything else  "raw <hex>"
    // A well-formed packet whose check byte is wrong gets " !badcheck" appended.
    QString describe() const;
};

// Decodes one frame as emitted by DeviceComm::writeDataRequest.
SentFrame decodeSentFrame(const QByteArray &raw);
