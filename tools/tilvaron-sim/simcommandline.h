#pragma once

#include "tilvaronsimulator.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tilvaronsim {

// What the executable's command line asks for.
struct SimCommandLine
{
    enum Outcome { Run, Help, Error };

    std::unique_ptr<TilvaronSimulator> simulator;
    QString logPath;          // empty: no frame log; "-": standard error
    bool watchStdin = true;   // stop when standard input closes

    // Parses the arguments (program name first). On Help, message holds the help text; on
    // Error, what is wrong with which option.
    static Outcome parse(const QStringList &arguments, SimCommandLine &out, QString &message);
};

} // namespace tilvaronsim
