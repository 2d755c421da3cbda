// Stands in for tilvaron-sim where only its outside is tested: opens a pseudo-terminal, prints
// the terminal's path as its first line and keeps it served until its input closes.
// "--no-path" prints something else first; "--exit-after-path" closes the terminal at once.
#include "pseudoterminal.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    const bool noPath = argc > 1 && std::strcmp(argv[1], "--no-path") == 0;
    const bool exitAfterPath = argc > 1 && std::strcmp(argv[1], "--exit-after-path") == 0;

    tilvaronsim::PseudoTerminal terminal;
    if (!terminal.isOpen()) {
        std::fprintf(stderr, "%s\n", qPrintable(terminal.errorString()));
        return 1;
    }
    std::printf("%s\n", noPath ? "ready" : qPrintable(terminal.terminalPath()));
    std::fflush(stdout);
    if (exitAfterPath)
        return 0;

    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
