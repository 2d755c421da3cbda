#pragma once

#include "tilvaronevent.h"
#include "tilvaronprotocol.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>
#include <typeindex>

// The device events. Fields are listed in declaration order and given all at construction.

// An error for the user, shown in a critical message box.
class ErrorMessage : public TilvaronEventCrtp<ErrorMessage>
{
public:
    ErrorMessage(QString title, QString text) : title(std::move(title)), text(std::move(text)) {}
    QString title;
    QString text;
};

// Progress of a formation configuration write for one coach.
class DccMsgIdProgress : public TilvaronEventCrtp<DccMsgIdProgress>
{
public:
    DccMsgIdProgress(int consistId, int value, int maximum)
        : consistId(consistId), value(value), maximum(maximum) {}
    int consistId;
    int value;
    int maximum;
};

// Outcome of a decoder acknowledgement request.
class DccCheckAck : public TilvaronEventCrtp<DccCheckAck>
{
public:
    DccCheckAck(bool acked, int address, const AckRecord &record)
        : acked(acked), address(address), record(record) {}
    bool acked;
    int address;
    AckRecord record;
};

// Manufacturing data of a coach decoder; only the firmware version is ever filled.
class DccDecoderManufacturingInfo : public TilvaronEventCrtp<DccDecoderManufacturingInfo>
{
public:
    DccDecoderManufacturingInfo(std::optional<int> decoderType, std::optional<int> pcbType,
                                std::optional<int> hwVersion, std::optional<int> serialNumber,
                                std::optional<int> fwVersion, std::optional<int> productionDate,
                                int consistId)
        : decoderType(decoderType), pcbType(pcbType), hwVersion(hwVersion),
          serialNumber(serialNumber), fwVersion(fwVersion), productionDate(productionDate),
          consistId(consistId) {}
    std::optional<int> decoderType;
    std::optional<int> pcbType;
    std::optional<int> hwVersion;
    std::optional<int> serialNumber;
    std::optional<int> fwVersion;
    std::optional<int> productionDate;
    int consistId;
};

// A coach answered, or did not answer, to its consist ID.
class KyrConsistIdPresent : public TilvaronEventCrtp<KyrConsistIdPresent>
{
public:
    KyrConsistIdPresent(int consistId, std::optional<int> endMark, bool isNew, int scan = 0)
        : consistId(consistId), endMark(endMark), isNew(isNew), scan(scan) {}
    int consistId;
    std::optional<int> endMark; // set exactly when the coach answered with module data
    bool isNew;
    int scan; // of a new coach: the scan its assign was queued in (TilvaronComm::scan)
};

// A coach's text ID (at most 12 bytes, local 8-bit encoding), or none.
class DccTxtId : public TilvaronEventCrtp<DccTxtId>
{
public:
    DccTxtId(std::optional<QByteArray> txtId, int consistId)
        : txtId(std::move(txtId)), consistId(consistId) {}
    std::optional<QByteArray> txtId;
    int consistId;
};

// One CV byte read or written; cv is 0-based and is the CV table's row.
class TilvaronCv : public TilvaronEventCrtp<TilvaronCv>
{
public:
    TilvaronCv(int cv, int value, int consistId) : cv(cv), value(value), consistId(consistId) {}
    int cv;
    int value;
    int consistId;
};

// One trace line of the device dialogue.
class TilvaronTextMessage : public TilvaronEventCrtp<TilvaronTextMessage>
{
public:
    TilvaronTextMessage(QString text, int level, bool show)
        : text(std::move(text)), level(level), show(show) {}
    TilvaronTextMessage(const TilvaronTextMessage &) = default;
    ~TilvaronTextMessage() override;
    QString text;
    int level;
    bool show;
};

// A module record from the device.
class TilvaronModuleCom : public TilvaronEventCrtp<TilvaronModuleCom>
{
public:
    explicit TilvaronModuleCom(const ModuleComRecord &record) : record(record) {}
    ModuleComRecord record;
};

// A button report from the device.
class TilvaronBtnPressed : public TilvaronEventCrtp<TilvaronBtnPressed>
{
public:
    explicit TilvaronBtnPressed(quint32 buttonData) : buttonData(buttonData) {}
    quint32 buttonData;
};

// Progress of a firmware download, or its end. desc refers to the posting slot's argument: post
// it only on the GUI thread, where it is delivered before the slot returns.
class TilvaronUpdateFw : public TilvaronEventCrtp<TilvaronUpdateFw>
{
public:
    enum class State {
        Running,  // desc names the phase, curr of max bytes are done
        Failed,   // desc says why
        Succeeded,
    };
    TilvaronUpdateFw(const QString &desc, qulonglong curr, qulonglong max, State state = State::Running)
        : desc(desc), curr(curr), max(max), state(state) {}
    const QString &desc;
    qulonglong curr;
    qulonglong max;
    State state;
};

// A task ended by an exception. e refers to the posting slot's argument (see TilvaronUpdateFw).
class TilvaronTaskException : public TilvaronEventCrtp<TilvaronTaskException>
{
public:
    TilvaronTaskException(const std::exception &e, std::type_index taskTypeIndex)
        : e(e), taskTypeIndex(taskTypeIndex) {}
    const std::exception &e;
    std::type_index taskTypeIndex;
};

// A task started or ended.
class TilvaronTaskStatus : public TilvaronEventCrtp<TilvaronTaskStatus>
{
public:
    TilvaronTaskStatus(bool isRunning, std::type_index taskTypeIndex)
        : isRunning(isRunning), taskTypeIndex(taskTypeIndex) {}
    bool isRunning;
    std::type_index taskTypeIndex;
};

// The state of the device connection: -1 disconnected, 0 port failed to open, 1 port open,
// 2 firmware version received.
class TilvaronConnection : public TilvaronEventCrtp<TilvaronConnection>
{
public:
    TilvaronConnection(int state, QString statusText, QString firmwareText, QString firmwareDescription)
        : state(state), statusText(std::move(statusText)), firmwareText(std::move(firmwareText)),
          firmwareDescription(std::move(firmwareDescription)) {}
    int state;
    QString statusText;
    QString firmwareText;
    QString firmwareDescription;
};
