#pragma once
// Progress of the erase and write passes: to the application, then as a text bar.

// Defined by the application's front end; called for every report, before any throttling.
void usbDfuProgressHook(const char *desc, unsigned long long curr, unsigned long long max);

void dfuProgressBar(const char *desc, unsigned long long curr, unsigned long long max);

// Drawing state, kept for the whole process.
extern unsigned long long lastProgress;
extern long long lastProgressTime;
