// The command-text language: a few one-character tokens that say how to send the packet whose
// hexadecimal bytes follow.
#include "tilvaroncomm.h"

#include "taskexceptions.h"
#include "tasks/nmra/dcctaskwait.h"
#include "tilvaronevents.h"

#include <QDebug>

#include <limits>

namespace {

// Text that does not read as a 32-bit decimal integer counts as 0. Qt's conversion would end
// the text at a NUL and read what stands before it.
int readNumber(QStringView text)
{
    if (text.contains(QChar::Null))
        return 0;
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// The packet text's first two characters read as its hexadecimal groups are read.
quint16 moduleQueryParam(QStringView packetText)
{
    return quint16(tilvaron::hexGroupValue(packetText.left(2)).value_or(0));
}

} // namespace

void TilvaronComm::runTextCommand(QString command)
{
    int preambleBits = 12;
    int ackParam = 0;
    bool star = false;
    bool moduleQuery = false;

    QString rest = command;
    while (!rest.isEmpty()) {
        const QChar token = rest.at(0);
        const char16_t t = token.unicode();

        if (t == u'@' || t == u'&' || t == u'^') {
            rest.remove(0, 1);
            const qsizetype blank = rest.indexOf(u' ');
            const int number = readNumber(blank < 0 ? QStringView(rest) : QStringView(rest).left(blank));
            if (t == u'@') {
                preambleBits = number;
            } else if (t == u'&') {
                ackParam = number;
            } else {
                postEvent(TilvaronTextMessage(QStringLiteral("\nČekám %1 ms").arg(number), 1, true));
                taskWorker.enqueue(new DccTaskWait(number, 0));
            }
            if (blank < 0)
                return; // a number that runs to the end leaves no packet
            rest.remove(0, blank);
            rest = rest.trimmed();
            if (blank > 0)
                continue;
            // A blank right behind the token: the rest is the packet, sent at once.
            if (rest.isEmpty())
                return;
        } else if (t == u'*' || t == u'?' || t == u'!') {
            rest.remove(0, 1);
            rest = rest.trimmed();
            if (t == u'*')
                star = true;
            else if (t == u'?')
                moduleQuery = true;
            continue;
        } else if (t == u'_' || t == u'~') {
            rest.remove(0, 1);
            rest = rest.trimmed();
            if (t == u'_') {
                postEvent(TilvaronTextMessage(QStringLiteral("\nVypínám DCC"), 1, true));
                sendSimpleCommand(tilvaron::kCmdTrackOff);
            } else {
                postEvent(TilvaronTextMessage(QStringLiteral("\nZapínám DCC"), 1, true));
                sendSimpleCommand(tilvaron::kCmdTrackOn);
            }
            continue;
        }

        // The packet: everything from here to the end. A parameter its 16-bit field cannot
        // hold is refused before anything of it is traced or sent, as a wrapped one would ask
        // the device for another value.
        if (ackParam > std::numeric_limits<quint16>::max()) {
            qDebug() << "Parameter too large for its frame:" << ackParam;
            throw WrongParameterException();
        }
        if (taskWorker.dropStaleReplies() > 0)
            postEvent(TilvaronTextMessage(QStringLiteral("Nahozený semafor!"), 3, true));
        postEvent(TilvaronTextMessage(QStringLiteral("Posílám %1").arg(rest), 3, true));

        PacketMode mode = PacketMode::Plain;
        quint16 param = 0;
        if (ackParam > 0) {
            mode = PacketMode::AckDetect;
            param = quint16(ackParam);
        } else if (moduleQuery) {
            mode = PacketMode::ModuleQuery;
            param = moduleQueryParam(rest);
        } else if (star) {
            mode = PacketMode::Star;
        }
        sendPacket(preambleBits, hexTextToBytes(rest), mode, param);
        return;
    }
}
