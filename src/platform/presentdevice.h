#pragma once

#include "guid.h"

#include <QStringList>

#include <optional>

namespace platform {

// A device node present now: its hardware IDs (most specific first, e.g.
// "USB\VID_0483&PID_DF11&REV_2200") and its setup class when a driver has claimed it.
struct PresentDevice
{
    QStringList hardwareIds;
    std::optional<Guid> classGuid;

    friend bool operator==(const PresentDevice &, const PresentDevice &) = default;
};

} // namespace platform
