/*
 * Implements the diagnostics. Narrative and plain error text go straight to stdio. Warnings and
 * fatal errors are formatted once, sent to the event sink, and flattened into one stored line for
 * the application's log hook. Fatal errors then flush the narrative and throw. A process-wide
 * atomic stop flag is checked at every sleep, and DfuLoopLimit measures how long a status loop has
 * run using the replaceable clock.
 */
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
    // nanosleep writes the unslept time back into left, so a signal resumes the sleep instead of
    // cutting it short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// In slices, so that a stop ends a long poll timeout soon.
void plainSleep(unsigned milliseconds)
{
    while (milliseconds > 0 && !stopRequested.load()) {
        // E.g. 120 ms sleeps 50, 50, then 20, and the stop flag is looked at before each slice.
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

// The last warning or error of the download, as the application log got it.
char lastMessage[dfuMessageSize];

// One line: a text's own line feeds would split its log entry.
void flattenInto(char *line, size_t size, const char *reason, const char *text)
{
    // A longer line is cut, as the event log's entry is.
    const int written = reason ? snprintf(line, size, "%s: %s", reason, text) : snprintf(line, size, "%s", text);
    // On an encoding error the line is emptied, so the strlen below still sees a terminated
    // string.
    if (written < 0)
        line[0] = '\0';
    size_t length = strlen(line);
    // Trailing line feeds are dropped rather than blanked, so "failed\n" is logged as "failed"
    // with no trailing space.
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        line[--length] = '\0';
    for (char *c = line; *c; ++c) {
        if (*c == '\n' || *c == '\r')
            *c = ' ';
    }
}

// reason: the system error's text for the variants with system error, else null.
void reportFormatted(const char *reason, const char *format, va_list args)
{
    char text[dfuMessageSize];
    // Formatted once into a local buffer because the va_list can be walked only once; both the
    // sink and the stored line are built from this text.
    vsnprintf(text, sizeof text, format, args);
    // The event log gets the text without the system error's text; only the stored line and the
    // log hook get the reason in front.
    dfuEventSink(dfuEventSource, dfuEventInformationType, dfuEventId, text);
    flattenInto(lastMessage, sizeof lastMessage, reason, text);
    if (dfuLogHook)
        dfuLogHook(lastMessage);
}

// Flushed so that what was said before the error is out before whoever catches DfuFatalError
// reports anything.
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
DfuLogHook dfuLogHook = nullptr;

void dfuReportEvent(const char *source, unsigned short type, unsigned long eventId, const char *text)
{
    (void)type;
    (void)eventId;
    // The log is opened and closed around each entry, so the ident follows the source given to
    // each call.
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
    reportFormatted(nullptr, format, args);
    va_end(args);
}

void dfuWarnErrno(const char *format, ...)
{
    // Taken before anything else can touch errno.
    const char *reason = dfuSystemErrorText();
    va_list args;
    va_start(args, format);
    reportFormatted(reason, format, args);
    va_end(args);
}

void dfuLogEntry(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char text[dfuMessageSize];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    dfuEventSink(dfuEventSource, dfuEventInformationType, dfuEventId, text);
}

void dfuFatal(int code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    reportFormatted(nullptr, format, args);
    va_end(args);
    endDownload(code);
}

void dfuFatalErrno(int code, const char *format, ...)
{
    const char *reason = dfuSystemErrorText();
    va_list args;
    va_start(args, format);
    reportFormatted(reason, format, args);
    va_end(args);
    endDownload(code);
}

const char *dfuLastMessage()
{
    return lastMessage;
}

void dfuClearLastMessage()
{
    lastMessage[0] = '\0';
}

void dfuSleepMs(unsigned milliseconds)
{
    // A zero wait skips the hook but still checks for a stop.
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
    // Unsigned difference of the monotonic clock; the limit is in the same milliseconds.
    const uint64_t elapsed = dfuClockHook() - m_start;
    if (elapsed > m_limit)
        dfuFatal(dfuExitIoErr, "No progress %s for %llu ms", m_loop,
                 static_cast<unsigned long long>(elapsed));
}
