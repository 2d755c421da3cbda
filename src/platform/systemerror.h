#pragma once

#include <QString>

namespace platform {

// The system's text for an error number, without surrounding white space; "Unknown Error <n>"
// when the system has none.
QString systemErrorText(int errorNumber);

} // namespace platform
