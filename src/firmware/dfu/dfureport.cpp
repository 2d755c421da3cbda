#include "dfureport.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <syslog.h>

namespace {

void plainSleep(unsigned milliseconds)
{
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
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

[[noreturn]] void endProcess(int code)
{
    fflush(dfuNarrative);
    dfuExitHook(code);
    abort(); // an exit hook that returns would let a failed download go on
}

} // namespace

DfuEventSink dfuEventSink = dfuReportEvent;
DfuExitHook dfuExitHook = std::exit;
DfuSleepHook dfuSleepHook = plainSleep;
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
    endProcess(code);
}

void dfuFatalErrno(int code, const char *format, ...)
{
    sayErrno();
    va_list args;
    va_start(args, format);
    reportFormatted(format, args);
    va_end(args);
    endProcess(code);
}

void dfuSleepMs(unsigned milliseconds)
{
    if (milliseconds > 0)
        dfuSleepHook(milliseconds);
}
