#include "fuzzsupport.h"

#include "dfureport.h"

#include <cstdio>

jmp_buf fuzzFatalReturn;

namespace {
void noEvent(const char *, unsigned short, unsigned long, const char *) {}
void noSleep(unsigned) {}
[[noreturn]] void backToTarget(int) { longjmp(fuzzFatalReturn, 1); }
} // namespace

void usbDfuProgressHook(const char *, unsigned long long, unsigned long long) {}

void fuzzQuietEngine()
{
    static FILE *sink = fopen("/dev/null", "w");
    dfuEventSink = noEvent;
    dfuSleepHook = noSleep;
    dfuExitHook = backToTarget;
    dfuNarrative = sink;
}
