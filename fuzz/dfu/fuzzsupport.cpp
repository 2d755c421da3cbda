/*
 * Points the engine's events, sleeps, narrative and progress at do-nothing targets, so fuzz runs
 * print nothing and never wait.
 */
#include "fuzzsupport.h"

#include "dfureport.h"

#include <cstdio>

namespace {
void noEvent(const char *, unsigned short, unsigned long, const char *) {}
void noSleep(unsigned) {}
} // namespace

void usbDfuProgressHook(const char *, unsigned long long, unsigned long long) {}

void fuzzQuietEngine()
{
    // Static: opened once, then reused by every later call.
    static FILE *sink = fopen("/dev/null", "w");
    dfuEventSink = noEvent;
    dfuSleepHook = noSleep;
    dfuNarrative = sink;
}
