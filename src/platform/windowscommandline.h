#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Windows hands a program one command-line string; its C run-time splits it into arguments.
// These two follow the Microsoft C run-time's rules: quoteWindowsArgument makes a text that the
// split gives back as exactly one argument, unchanged, whatever quotes, blanks or backslashes
// it holds.
QString quoteWindowsArgument(const QString &argument);
QStringList splitWindowsCommandLine(const QString &commandLine);

} // namespace platform
