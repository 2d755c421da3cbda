#include "guid.h"

#include "hextext.h"

namespace platform {

namespace {

constexpr qsizetype kTextLength = 38;

} // namespace

QString Guid::toString() const
{
    QString text = QStringLiteral("{%1-%2-%3-").arg(data1, 8, 16, QLatin1Char('0'))
                       .arg(data2, 4, 16, QLatin1Char('0'))
                       .arg(data3, 4, 16, QLatin1Char('0'));
    for (std::size_t i = 0; i < data4.size(); ++i) {
        if (i == 2)
            text += QLatin1Char('-');
        text += QStringLiteral("%1").arg(data4[i], 2, 16, QLatin1Char('0'));
    }
    text += QLatin1Char('}');
    return text.toUpper();
}

std::optional<Guid> Guid::fromString(QStringView text)
{
    if (text.size() != kTextLength || text[0] != u'{' || text[37] != u'}' || text[9] != u'-'
        || text[14] != u'-' || text[19] != u'-' || text[24] != u'-')
        return std::nullopt;

    const auto d1 = parseHexDigits(text.mid(1, 8));
    const auto d2 = parseHexDigits(text.mid(10, 4));
    const auto d3 = parseHexDigits(text.mid(15, 4));
    const auto d4a = parseHexDigits(text.mid(20, 4));
    const auto d4b = parseHexDigits(text.mid(25, 12));
    if (!d1 || !d2 || !d3 || !d4a || !d4b)
        return std::nullopt;

    Guid guid;
    guid.data1 = quint32(*d1);
    guid.data2 = quint16(*d2);
    guid.data3 = quint16(*d3);
    const quint64 tail = (*d4a << 48) | *d4b;
    for (std::size_t i = 0; i < guid.data4.size(); ++i)
        guid.data4[i] = quint8(tail >> (8 * (7 - i)));
    return guid;
}

} // namespace platform
