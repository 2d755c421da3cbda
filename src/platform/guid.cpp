#include "guid.h"

#include <QUuid>

#include <algorithm>

namespace platform {

namespace {

// QUuid also reads the form without braces; the registry's form always has them.
bool hasBraces(QStringView text)
{
    return text.size() == 38 && text.front() == u'{' && text.back() == u'}';
}

QUuid toUuid(const Guid &guid)
{
    const auto &d = guid.data4;
    return QUuid(guid.data1, guid.data2, guid.data3, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

} // namespace

QString Guid::toString() const
{
    return toUuid(*this).toString(QUuid::WithBraces).toUpper();
}

std::optional<Guid> Guid::fromString(QStringView text)
{
    if (!hasBraces(text))
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(text);
    // QUuid gives the null identifier for text it cannot read; the null identifier's own text
    // is read as such.
    if (uuid.isNull() && text.mid(1, 36) != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    Guid guid;
    guid.data1 = uuid.data1;
    guid.data2 = uuid.data2;
    guid.data3 = uuid.data3;
    std::copy(std::begin(uuid.data4), std::end(uuid.data4), guid.data4.begin());
    return guid;
}

} // namespace platform
