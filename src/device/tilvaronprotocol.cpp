#include "tilvaronprotocol.h"

#include <algorithm>

AckRecord AckRecord::fromBytes(const char *bytes)
{
    using tilvaron::readU16;
    AckRecord r;
    r.currentMa = readU16(bytes);
    r.data = qint16(readU16(bytes + 2));
    r.ackStartUs = readU16(bytes + 4);
    r.ackEndUs = readU16(bytes + 6);
    r.reserved1 = readU16(bytes + 8);
    r.status = quint8(bytes[10]);
    r.reserved2 = quint8(bytes[11]);
    return r;
}

ModuleComRecord ModuleComRecord::fromBytes(const char *bytes)
{
    ModuleComRecord r;
    std::copy_n(reinterpret_cast<const quint8 *>(bytes), r.bytes.size(), r.bytes.begin());
    return r;
}
