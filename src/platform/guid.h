#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace platform {

// A 128-bit class identifier in the registry's text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
// Plain record (16 bytes, no padding) so it can sit inside the broadcast records.
struct Guid
{
    quint32 data1 = 0;
    quint16 data2 = 0;
    quint16 data3 = 0;
    std::array<quint8, 8> data4{};

    // Upper-case hexadecimal with braces, the form interface paths and registry keys use.
    QString toString() const;
    // Accepts that form in either letter case; anything else gives nothing.
    static std::optional<Guid> fromString(QStringView text);

    friend constexpr bool operator==(const Guid &, const Guid &) = default;
};

static_assert(sizeof(Guid) == 16);

} // namespace platform
