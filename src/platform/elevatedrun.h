#pragma once

#include <QString>

#include <optional>

namespace platform {

// The outcome of running a program with administrator rights and waiting for it: either it was
// started (and its exit code, when that could be read), or the launch failed with the system's
// text for why (elevation refused, program missing, ...).
struct ElevatedRun
{
    bool launched = false;
    std::optional<int> exitCode;
    QString errorText;

    friend bool operator==(const ElevatedRun &, const ElevatedRun &) = default;
};

} // namespace platform
