#pragma once
// What the engine's tests share: recorders for its event log, sleeps and progress, a clean
// process-wide state, a child process for the paths that end the process, and builders for the
// scripted DFU exchanges.

#include "fakeusb.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dfutest {

struct Progress {
    std::string desc;
    unsigned long long curr;
    unsigned long long max;
    bool operator==(const Progress &) const = default;
};

extern std::vector<std::string> events;
extern std::vector<unsigned> sleeps;
extern std::vector<Progress> progress;

// Engine globals to their process-start values, the fake emptied, recorders cleared, the
// narrative sent to a sink and the engine's clock made to move only by its sleeps.
void resetAll();

// The outcome of running a piece of the engine in a child process.
struct Outcome {
    bool exited = false; // through a fatal error (DfuFatalError) that the body did not catch
    int code = -1;       // its exit code, or the body's result when it returned
    std::vector<std::string> events;
    std::vector<std::string> mismatches;
    std::string describe() const;
};
Outcome runInChild(const std::function<int()> &body);

// The engine's own sleep, asked for far longer than any poll timeout, whatever it was given: in
// a test only a stop ends it. As dfuSleepHook it shows that a stop cuts a real sleep short, with
// no clock involved: a download that ends within kStopWaitMs was ended by the stop.
void sleepUntilStopped(unsigned milliseconds);
inline constexpr int kStopWaitMs = 30000;

// dfuMalloc gets this many blocks, then none (out of memory); resetAll() ends it.
void failAllocationsAfter(int successes);

// Writes bytes to a temporary file that lives until resetAll() or the process ends.
std::string writeTempFile(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> pattern(size_t size, uint8_t seed = 1);

// Scripted class requests (interface 0).
fakeusb::Exchange getStatus(uint8_t state, uint32_t pollTimeout = 0, uint8_t status = 0);
fakeusb::Exchange stalled(fakeusb::Exchange exchange);
fakeusb::Exchange failing(fakeusb::Exchange exchange, int error);
fakeusb::Exchange clearStatus();
fakeusb::Exchange abortRequest();
fakeusb::Exchange detach();
fakeusb::Exchange dnload(uint16_t transaction, const std::vector<uint8_t> &data);
fakeusb::Exchange commandBytes(uint8_t command, uint32_t address); // 0x21 set address, 0x41 erase
// A special command answered busy, then idle.
std::vector<fakeusb::Exchange> special(uint8_t command, uint32_t address, uint32_t busyPoll = 20);
// A data chunk answered busy, then idle.
std::vector<fakeusb::Exchange> chunk(const std::vector<uint8_t> &data, uint32_t busyPoll = 5);

void append(std::vector<fakeusb::Exchange> &script, const std::vector<fakeusb::Exchange> &more);

// The programming device's bootloader in DFU mode: interface 0 with the given alternate settings'
// strings (index 4 + n), serial string index 3, functional descriptor in the interface's extras.
fakeusb::Device bootloader(uint16_t wTransferSize = 2048,
                           std::vector<std::u16string> layouts = {u"@Internal Flash  /0x08000000/16*001Kg"});

} // namespace dfutest
