#pragma once

#include "scriptedresponder.h"

#include <QMutex>

#include <map>

// A decoder on the programming track answering NMRA direct-mode packets (S-9.2.3), for use as
// the ScriptedResponder's AckScript:
//   0111 11AA AAAAAAAA DDDDDDDD  write byte  -> stores D, acknowledges
//   0111 01AA AAAAAAAA DDDDDDDD  verify byte -> acknowledges when the CV holds D
//   0111 10AA AAAAAAAA 111KDBBB  bit         -> K=0: acknowledges when bit BBB is D; K=1: writes it
// An acknowledgement has status `ackStatus` (2 by default); every other AckDetect packet gets a
// record of status 0, as the device reports "no acknowledgement". CVs are kept by index (CV
// number minus 1); unset CVs read as 0.
//
//   DirectModeDecoder decoder;
//   decoder.setCv(28, 0x26);
//   responder.setAckScript(decoder.script());
class DirectModeDecoder
{
public:
    void setCv(int index, quint8 value);
    quint8 cv(int index) const;
    int writeCount() const; // byte and bit writes acknowledged so far

    quint8 ackStatus = 2;

    // The script refers to this object: keep it alive while the responder may call it.
    ScriptedResponder::AckScript script();

private:
    std::optional<AckRecord> answer(const SentFrame &frame);

    mutable QMutex mutex; // guards cvs and writes
    std::map<int, quint8> cvs;
    int writes = 0;
};
