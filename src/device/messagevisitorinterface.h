/*
 * Declares the visitor that device events are dispatched to: every event class has one pure visit
 * overload taking the event by const reference. The forward declarations are enough for that, so
 * this header needs none of the event definitions. Counting the entries from 1, each reserved
 * slot's name matches its position, so ErrorMessage sits at 1 and TilvaronConnection at 19.
 */
#pragma once

class ErrorMessage;
class DccMsgIdProgress;
class DccCheckAck;
class DccDecoderManufacturingInfo;
class KyrConsistIdPresent;
class DccTxtId;
class TilvaronCv;
class TilvaronTextMessage;
class TilvaronModuleCom;
class TilvaronBtnPressed;
class TilvaronUpdateFw;
class TilvaronTaskException;
class TilvaronTaskStatus;
class TilvaronConnection;

// Receiver of device events: one entry per event class, in a fixed slot order. The reserved
// entries stand for event kinds nothing builds; implementations give them empty bodies.
class MessageVisitorInterface
{
public:
    // Virtual, so an implementation can be destroyed through a pointer to this interface.
    virtual ~MessageVisitorInterface() = default;

    virtual void visit(const ErrorMessage &event) = 0;
    // Has no event argument, as no event class exists for this slot.
    virtual void visitReserved2() = 0;
    virtual void visit(const DccMsgIdProgress &event) = 0;
    virtual void visitReserved4() = 0;
    virtual void visit(const DccCheckAck &event) = 0;
    virtual void visit(const DccDecoderManufacturingInfo &event) = 0;
    virtual void visitReserved7() = 0;
    virtual void visit(const KyrConsistIdPresent &event) = 0;
    virtual void visit(const DccTxtId &event) = 0;
    virtual void visitReserved10() = 0;
    virtual void visit(const TilvaronCv &event) = 0;
    virtual void visit(const TilvaronTextMessage &event) = 0;
    virtual void visitReserved13() = 0;
    virtual void visit(const TilvaronModuleCom &event) = 0;
    virtual void visit(const TilvaronBtnPressed &event) = 0;
    virtual void visit(const TilvaronUpdateFw &event) = 0;
    virtual void visit(const TilvaronTaskException &event) = 0;
    virtual void visit(const TilvaronTaskStatus &event) = 0;
    virtual void visit(const TilvaronConnection &event) = 0;
};
