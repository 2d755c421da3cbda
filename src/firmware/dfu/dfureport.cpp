#include "dfureport.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <syslog.h>

namespace {

constexpr unsigned stopCheckSlice = 50; // milliseconds a sleep goes on without looking at a stop

std::atomic_bool stopRequested{false};

void sleepSlice(unsigned milliseconds)
{
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// In slices, so that a stop ends a long poll timeout soon.
void plainSleep(unsigned milliseconds)
{
    while (milliseconds > 0 && !stopRequested.load()) {
        const unsigned slice = milliseconds < stopCheckSlice ? milliseconds : stopCheckSlice;
        sleepSlice(slice);
        milliseconds -= slice;
    }
}

uint64_t steadyMilliseconds()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void reportFormatted(const char *format, va_list args)
{
    char text[dfuMessageSize];
    vsnprintf(text, sizeof text, format, args);
    dfuEventSink(dfuEventSource, dfuEventInformationType, dfuEventId, text);
    fputc('\n', stderr);
}

void sayErrno()
{
    // Taken before anything else can touch errno.
    const char *reason = dfuSystemErrorText();
    fprintf(stderr, "%s: ", reason);
}

[[noreturn]] void endDownload(int code)
{
    fflush(dfuNarrative);
    throw DfuFatalError{code};
}

} // namespace

DfuEventSink dfuEventSink = dfuReportEvent;
DfuSleepHook dfuSleepHook = plainSleep;
DfuClockHook dfuClockHook = steadyMilliseconds;
FILE *dfuNarrative = stdout;

void dfuReportEvent(const char *source, unsigned short type, unsigned long eventId, const char *text)
{
    (void)type;
    (void)eventId;
    openlog(source, LOG_PID, LOG_USER);
    syslog(LOG_INFO, "%s", text);
    closelog();
}

const char *dfuSystemErrorText()
{
    return strerror(errno);
}

void dfuSay(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(dfuNarrative, format, args);
    va_end(args);
}

void dfuSayError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

void dfuWarn(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    reportFormatted(format, args);
    va_end(args);
}

void dfuWarnErrno(const char *format, ...)
{
    sayErrno();
    va_list args;
    va_start(args, format);
    reportFormatted(format, args);
    va_end(args);
}

void dfuFatal(int code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    reportFormatted(format, args);
    va_end(args);
    endDownload(code);
}

void dfuFatalErrno(int code, const char *format, ...)
{
    sayErrno();
    va_list args;
    va_start(args, format);
    reportFormatted(format, args);
    va_end(args);
    endDownload(code);
}

void dfuSleepMs(unsigned milliseconds)
{
    if (milliseconds > 0)
        dfuSleepHook(milliseconds);
    dfuCheckStop();
}

void dfuRequestStop()
{
    stopRequested.store(true);
}

void dfuClearStop()
{
    stopRequested.store(false);
}

bool dfuStopRequested()
{
    return stopRequested.load();
}

void dfuCheckStop()
{
    if (stopRequested.load())
        dfuFatal(dfuExitIoErr, "Download stopped");
}

DfuLoopLimit::DfuLoopLimit(const char *loop, unsigned limit)
    : m_loop(loop), m_start(dfuClockHook()), m_limit(limit)
{
}

void DfuLoopLimit::check() const
{
    const uint64_t elapsed = dfuClockHook() - m_start;
    if (elapsed > m_limit)
        dfuFatal(dfuExitIoErr, "No progress %s for %llu ms", m_loop,
                 static_cast<unsigned long long>(elapsed));
}
