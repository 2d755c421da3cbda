// Stands in for tilvaron-sim where only its outside is tested: opens a pseudo-terminal, prints
// the terminal's path as its first line and keeps it served until its input closes.
// "--no-path" prints something else first; "--exit-after-path" closes the terminal at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const bool noPath = argc > 1 && std::strcmp(argv[1], "--no-path") == 0;
    const bool exitAfterPath = argc > 1 && std::strcmp(argv[1], "--exit-after-path") == 0;

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 1;
    const char *slave = ptsname(master);
    if (!slave)
        return 1;
    std::printf("%s\n", noPath ? "ready" : slave);
    std::fflush(stdout);
    if (exitAfterPath)
        return 0;

    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    close(master);
    return 0;
}
