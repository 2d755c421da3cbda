#pragma once
// Diagnostics of the download engine: narrative on standard output, warnings and fatal errors
// to the system event log, and the process exit of a fatal error. The event sink, the exit and
// the sleep go through replaceable pointers so that tests can watch them.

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
using DfuExitHook = void (*)(int code);
using DfuSleepHook = void (*)(unsigned milliseconds);

extern DfuEventSink dfuEventSink; // dfuReportEvent
extern DfuExitHook dfuExitHook;   // std::exit; must not return
extern DfuSleepHook dfuSleepHook; // a plain blocking sleep
extern FILE *dfuNarrative;        // stdout

void dfuSay(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dfuSayError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dfuWarn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dfuWarnErrno(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void dfuFatal(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void dfuFatalErrno(int code, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void dfuSleepMs(unsigned milliseconds);
