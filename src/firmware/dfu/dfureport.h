#pragma once
// Diagnostics of the download engine: narrative on standard output, warnings and fatal errors
// to the system event log and, one line each, to the application's log, and the end of a
// download on a fatal error. The event sink, the application log, the sleep and the clock go
// through replaceable pointers so that tests can watch them.

#include <cstdint>
#include <cstdio>

// sysexits codes of the fatal errors.
inline constexpr int dfuExitUsage = 64;
inline constexpr int dfuExitDataErr = 65;
inline constexpr int dfuExitNoInput = 66;
inline constexpr int dfuExitSoftware = 70;
inline constexpr int dfuExitIoErr = 74;
inline constexpr int dfuExitProtocol = 76;

inline constexpr char dfuEventSource[] = "KYR";
inline constexpr unsigned short dfuEventInformationType = 4;
inline constexpr unsigned long dfuEventId = 0x1000;
inline constexpr int dfuMessageSize = 1024; // texts longer than 1023 characters are cut

// Writes one entry to the system event log (syslog, ident = source).
void dfuReportEvent(const char *source, unsigned short type, unsigned long eventId, const char *text);
// The run-time library's text for the current errno.
const char *dfuSystemErrorText();

using DfuEventSink = void (*)(const char *source, unsigned short type, unsigned long eventId,
                              const char *text);
using DfuSleepHook = void (*)(unsigned milliseconds);
using DfuClockHook = uint64_t (*)(); // milliseconds, monotonic

extern DfuEventSink dfuEventSink; // dfuReportEvent
extern DfuSleepHook dfuSleepHook; // a blocking sleep that ends early when a stop is requested
extern DfuClockHook dfuClockHook; // the steady clock
extern FILE *dfuNarrative;        // stdout
// Gets every warning and error as one line (line feeds made blanks, a system error's text in
// front); null: the event log only.
using DfuLogHook = void (*)(const char *line);
extern DfuLogHook dfuLogHook;

// What a fatal error throws after its message has been reported. Only dfuDownloadFile catches
// it: it releases the download and returns the code, so a failed download never ends the process.
struct DfuFatalError {
    int code;
};

// Longest poll timeout a device may ask for, and longest a status loop may go on without the
// device moving on, before the download is given up.
inline constexpr unsigned dfuMaxPollTimeout = 10000;  // milliseconds
inline constexpr unsigned dfuNoProgressLimit = 30000; // milliseconds

// Any thread: the running download (if any) ends at its next poll or sleep with a fatal error;
// so does every later one until dfuClearStop().
void dfuRequestStop();
void dfuClearStop();
bool dfuStopRequested();
// Fatal when a stop was requested.
void dfuCheckStop();

// Watches one status loop: fatal once it has run longer than its limit.
class DfuLoopLimit
{
public:
    explicit DfuLoopLimit(const char *loop, unsigned limit = dfuNoProgressLimit);
    void check() const;

private:
    const char *m_loop;
    uint64_t m_start;
    unsigned m_limit;
};

void dfuSay(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dfuSayError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dfuWarn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dfuWarnErrno(const char *format, ...) __attribute__((format(printf, 1, 2)));
// An entry for the event log alone (the bytes of each chunk sent): no warning for the user.
void dfuLogEntry(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The line of the last warning or error since dfuClearLastMessage(), empty when there was none.
const char *dfuLastMessage();
void dfuClearLastMessage();
[[noreturn]] void dfuFatal(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void dfuFatalErrno(int code, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Sleeps through dfuSleepHook, then ends the download if a stop was requested meanwhile.
void dfuSleepMs(unsigned milliseconds);
