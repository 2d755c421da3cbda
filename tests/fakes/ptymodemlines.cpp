/*
 * Replaces ioctl for the whole process. Each call first goes to the next ioctl found through
 * dlsym(RTLD_NEXT). Only a modem-line request that fails there with ENOTTY and has an argument is
 * then answered from a per-descriptor bit map. Changes that name DTR are handed to the observer
 * after the lock is released, so the observer may itself call setDtrObserver or ioctl.
 */
#include "ptymodemlines.h"

#include <cerrno>
#include <cstdarg>
#include <map>
#include <mutex>

#include <dlfcn.h>
#include <sys/ioctl.h>

namespace {

std::mutex lock; // guards lines and observer
std::map<int, int> lines; // emulated TIOCM_* bits by descriptor
std::function<void(bool)> observer;

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction realIoctl()
{
    static const auto real = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

bool isModemRequest(unsigned long request)
{
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

int emulate(int fd, unsigned long request, int *bits)
{
    std::function<void(bool)> report;
    bool dtr = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // operator[] creates a zero entry, so a descriptor seen for the first time has all lines
        // off.
        int &state = lines[fd];
        const int old = state;
        switch (request) {
        case TIOCMGET:
            *bits = state;
            return 0;
        case TIOCMSET:
            state = *bits;
            break;
        case TIOCMBIS:
            state |= *bits;
            break;
        default:
            state &= ~*bits;
            break;
        }
        // Every request that names DTR counts, also one that leaves it as it was.
        const bool namesDtr = request == TIOCMSET ? ((old ^ state) & TIOCM_DTR) : (*bits & TIOCM_DTR);
        if (!namesDtr)
            return 0;
        dtr = state & TIOCM_DTR;
        // Copied under the lock and called outside it, so a concurrent setDtrObserver cannot
        // destroy the function while it runs.
        report = observer;
    }
    if (report)
        report(dtr);
    return 0;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);

    const int result = realIoctl()(fd, request, argument);
    if (result == 0 || errno != ENOTTY || !isModemRequest(request) || !argument)
        return result;
    // The emulation succeeded, so the ENOTTY left by the real call is cleared.
    errno = 0;
    return emulate(fd, request, static_cast<int *>(argument));
}

namespace ptymodemlines {

void setDtrObserver(std::function<void(bool on)> newObserver)
{
    const std::lock_guard<std::mutex> guard(lock);
    observer = std::move(newObserver);
}

bool installed()
{
    return realIoctl() != nullptr;
}

} // namespace ptymodemlines
