/*
 * Builds the coach-decoder command bytes and texts, checks consist IDs, trims text IDs and reads a
 * programming-track decoder's address by switching to service mode and back.
 */
#include "kyrpacket.h"

#include "taskexceptions.h"
#include "tasks/nmra/dcctaskoperationsmode.h"
#include "tasks/nmra/dcctaskreaddecoderaddress.h"
#include "tasks/nmra/dcctaskservicemode.h"
#include "taskworker.h"

namespace kyr {

void checkConsistId(int consistId)
{
    if (consistId < 0 || consistId > kMaxConsistId)
        throw WrongParameterException();
}

QByteArray addressBytes(DccAddress address)
{
    QByteArray bytes;
    if (address.isLong())
        bytes.append(char(0xC0 | (address.address >> 8)));
    bytes.append(char(address.address & 0xFF));
    return bytes;
}

QByteArray payload(DccAddress address, quint8 code, int consistId, int index, int arg)
{
    QByteArray bytes = addressBytes(address);
    bytes.append(char(kCommandByte));
    // The consist ID is OR-ed into the low bits: WriteTextByte 0xE0 with ID 3 gives 0xE3. IDs
    // above 31 would change the code bits, and checkConsistId rejects them.
    bytes.append(char(code | (consistId & 0xFF)));
    bytes.append(char(index & 0xFF));
    bytes.append(char(arg & 0xFF));
    return bytes;
}

QString assignCommandText(int consistId)
{
    // Assign OR the consist ID, as two lower-case hex digits: ID 5 gives 25.
    return QStringLiteral("!&12000 00 1A %1 00 00").arg(Assign | consistId, 2, 16, QLatin1Char('0'));
}

QByteArray withoutTrailingNuls(QByteArray text)
{
    qsizetype size = text.size();
    // Only the tail is scanned: "AB\0C\0\0" becomes "AB\0C".
    while (size > 0 && text.at(size - 1) == '\0')
        --size;
    text.truncate(size);
    return text;
}

DccAddress readAddressInServiceMode(TaskWorker *worker)
{
    // An exception from the address read skips the return to operations mode.
    DccTaskServiceMode().execute(worker, false);
    const DccAddress address = std::get<DccAddress>(DccTaskReadDecoderAddress().execute(worker, false));
    DccTaskOperationsMode().execute(worker, false);
    return address;
}

} // namespace kyr
