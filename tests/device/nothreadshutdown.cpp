// Makes a link whose worker thread cannot be made (no new task may start in this process) and
// shuts it down. Exit status: 0 when shutDown returned, 3 when the thread could be made all the
// same (the limit did not hold here), 4 when the limit could not be set; a shutDown that never
// returns is ended by the caller.
#include "tilvaroncomm.h"

#include <QCoreApplication>

#include <cstdio>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// No further thread or process for this user. Root is not held by the limit: it first becomes
// an unprivileged user.
bool forbidNewThreads()
{
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            return false;
    }
    const rlimit none{0, 0};
    return setrlimit(RLIMIT_NPROC, &none) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!forbidNewThreads()) {
        std::perror("limit");
        return 4;
    }
    QCoreApplication app(argc, argv);
    TilvaronComm comm(nullptr);
    if (comm.taskWorker.isRunning() || comm.taskWorker.isFinished())
        return 3;
    comm.shutDown();
    std::puts("shut down");
    return 0;
}
