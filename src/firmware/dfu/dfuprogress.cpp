/*
 * Reports erase and download progress by passing every call to the application's hook first, then
 * redrawing a 25-character text bar on the narrative output. It redraws only when the bar length
 * or the clock second has changed, and it prints a done line once the bar is full.
 */
#include "dfuprogress.h"
#include "dfureport.h"

#include <cinttypes>
#include <ctime>

namespace {
constexpr unsigned barWidth = 25;
char barText[barWidth + 1];
} // namespace

unsigned long long lastProgress = ~0ULL;
long long lastProgressTime = 0;

void dfuProgressBar(const char *desc, unsigned long long curr, unsigned long long max)
{
    usbDfuProgressHook(desc, curr, max);

    const long long now = static_cast<long long>(time(nullptr));
    // A curr beyond max is drawn as nearly full rather than over 100%; e.g. curr 5 and max 3 make
    // max 6, so the bar shows 20 of 25 and 83%.
    if (max < curr)
        max = curr + 1;
    if (max == 0)
        max = 1;

    unsigned long long progress = barWidth * curr / max;
    if (progress > barWidth)
        progress = barWidth;
    if (progress == lastProgress && now == lastProgressTime)
        return;
    lastProgress = progress;
    lastProgressTime = now;

    for (unsigned i = 0; i < barWidth; ++i)
        barText[i] = i < progress ? '=' : ' ';
    barText[barWidth] = '\0';

    dfuSay("\r%s\t[%s] %3llu%% %12llu bytes", desc, barText, 100 * curr / max, curr);
    if (progress == barWidth)
        dfuSay("\n%s done.\n", desc);
}
