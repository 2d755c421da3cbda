/*
 * Gives the DFU engine's tests recorders for its hooks, a reset of its process-wide state, a
 * forked child for code that ends in a fatal error, and builders for scripted USB exchanges.
 * resetAll() points the engine's event sink, sleep, clock, narrative and allocator at the
 * recorders here and clears them, so each test starts the engine from the same state. runInChild()
 * runs a body in a forked process, which reports recorded events, fake USB mismatches and its
 * result or fatal code through a pipe, one escaped line each; the parent parses these lines into
 * an Outcome. The Exchange builders fill in the fixed request fields of the DFU class requests
 * that the engine sends.
 */
#include "dfutestsupport.h"

#include "dfu.h"
#include "dfufile.h"
#include "dfuprogress.h"
#include "dfureport.h"
#include "dfuse.h"
#include "dfuusb.h"

#include <QTemporaryFile>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

// The front end's hook, here a recorder. Weak: a test that links the front end itself gets the
// front end's hook instead.
__attribute__((weak)) void usbDfuProgressHook(const char *desc, unsigned long long curr, unsigned long long max)
{
    dfutest::progress.push_back({desc, curr, max});
}

namespace dfutest {
namespace {

FILE *nullNarrative()
{
    static FILE *sink = fopen("/dev/null", "w");
    return sink;
}

// Owns the temporary files so they exist until resetAll clears the list, which destroys each
// QTemporaryFile and so removes its file.
std::vector<std::unique_ptr<QTemporaryFile>> &tempFiles()
{
    static std::vector<std::unique_ptr<QTemporaryFile>> files;
    return files;
}

// An event from any other source, type or id adds "bad event header" before its text, so a test
// comparing the events list fails on it.
void recordEvent(const char *source, unsigned short type, unsigned long eventId, const char *text)
{
    if (std::string(source) != "KYR" || type != 4 || eventId != 0x1000)
        events.push_back("bad event header");
    events.push_back(text);
}

// The engine's clock moves only by the sleeps it asks for, so that its time limits are reached
// without waiting.
uint64_t fakeClockMs = 0;

void recordSleep(unsigned milliseconds)
{
    sleeps.push_back(milliseconds);
    fakeClockMs += milliseconds;
}

uint64_t fakeClock()
{
    return fakeClockMs;
}

int childPipe = -1;

// write may write less than asked, so this loops on the rest; an error or a zero return stops it
// early.
void writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

std::string escape(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The report is the events as E lines, the fake's mismatches as M lines and, last, the kind and
// code, e.g. "X65" for a fatal error with code 65 or "R0" for a body that returned 0. _exit skips
// destructors and atexit handlers, so the child leaves without running any of the test process's
// cleanup.
[[noreturn]] void reportAndLeave(char kind, int code)
{
    std::string report;
    for (const std::string &event : events)
        report += "E" + escape(event) + "\n";
    for (const std::string &mismatch : fakeusb::mismatches())
        report += "M" + escape(mismatch) + "\n";
    report += kind + std::to_string(code) + "\n";
    writeAll(childPipe, report);
    _exit(0); // no leak check: a piece of the engine ended by a fatal error releases nothing itself
}

int allocationsLeft = 0;

// With successes 1, the first call sees 1, allocates and leaves 0. The next call sees 0 and gets
// nullptr, and the count keeps falling, so every later call fails too.
void *countedAllocation(size_t size)
{
    return allocationsLeft-- > 0 ? malloc(size) : nullptr;
}

} // namespace

void failAllocationsAfter(int successes)
{
    allocationsLeft = successes;
    dfuAllocator = countedAllocation;
}

std::vector<std::string> events;
std::vector<unsigned> sleeps;
std::vector<Progress> progress;

namespace {
// Taken before any test replaced it: a constant-initialised pointer, so already set here.
const DfuSleepHook engineSleep = dfuSleepHook;
} // namespace

// Ignores the requested time and asks the engine's sleep for 60000 ms, twice kStopWaitMs.
void sleepUntilStopped(unsigned)
{
    engineSleep(2 * kStopWaitMs);
}

// Clears the fake and the recorders first, so the files and records of the previous test are gone
// before the hooks point at them again. dfuTimeout, dfuRoot and the probe filter are set after
// dfuResetState, so these values are the ones a test starts with.
void resetAll()
{
    fakeusb::reset();
    events.clear();
    sleeps.clear();
    progress.clear();
    tempFiles().clear();

    dfuEventSink = recordEvent;
    dfuSleepHook = recordSleep;
    dfuClockHook = fakeClock;
    fakeClockMs = 0;
    dfuClearStop();
    dfuNarrative = nullNarrative();
    dfuLogHook = nullptr;
    dfuAllocator = malloc;

    dfuResetState();
    dfuTimeout = 5000;
    dfuRoot = nullptr; // a test that ended a piece of the engine early may have left a list
    // Probe filter back to 0x0483:0xDF11; tst_dfuprobe sets both to -1 for rows that probe every
    // vendor.
    probeVendor = 0x0483;
    probeProduct = 0xDF11;
    dfuUsb = &dfuLibusbCalls;
}

std::string Outcome::describe() const
{
    std::string text = (exited ? "exit " : "returned ") + std::to_string(code) + "; events:";
    for (const std::string &event : events)
        text += " [" + event + "]";
    for (const std::string &mismatch : mismatches)
        text += " mismatch: " + mismatch;
    return text;
}

// If the pipe cannot be made, the default Outcome comes back: not exited, code -1, nothing
// recorded. Standard output and error are flushed before the fork, so that text buffered so far is
// not copied into the child.
Outcome runInChild(const std::function<int()> &body)
{
    int fds[2];
    Outcome outcome;
    if (pipe(fds) != 0)
        return outcome;
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        childPipe = fds[1];
        int result = 0;
        try {
            result = body();
        } catch (const DfuFatalError &fatal) {
            reportAndLeave('X', fatal.code);
        }
        reportAndLeave('R', result);
    }
    // The parent closes its write end first, or read would never see end of file. It reads
    // everything before waitpid, so a report larger than the pipe's buffer cannot leave the child
    // blocked in write.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        const std::string rest = unescape(line.substr(1));
        switch (line[0]) {
        case 'E': outcome.events.push_back(rest); break;
        case 'M': outcome.mismatches.push_back(rest); break;
        case 'X': outcome.exited = true; outcome.code = std::stoi(rest); break;
        case 'R': outcome.exited = false; outcome.code = std::stoi(rest); break;
        }
    }
    // The child exits with 0 after writing its report, so a child killed by a signal ends here
    // with code -2 and no events, since its report is written only at the end.
    if (!WIFEXITED(status))
        outcome.code = -2; // crashed
    return outcome;
}

// An empty name means the file could not be opened. The flush puts the bytes on disk before the
// engine opens the file by name, while the file stays open and owned by tempFiles().
std::string writeTempFile(const std::vector<uint8_t> &bytes)
{
    auto file = std::make_unique<QTemporaryFile>();
    if (!file->open())
        return {};
    file->write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
    file->flush();
    const std::string name = file->fileName().toStdString();
    tempFiles().push_back(std::move(file));
    return name;
}

// A fixed linear congruential sequence: the same size and seed give the same bytes, so tests can
// rebuild their expected data.
std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

// The six-byte status reply holds the status, the poll timeout as three little-endian bytes, the
// state and a zero string index. A timeout of 20 gives 20, 0, 0, and bits above the 24th are
// dropped. States 4 and 5 are the busy and idle answers that special() and chunk() use.
fakeusb::Exchange getStatus(uint8_t state, uint32_t pollTimeout, uint8_t status)
{
    fakeusb::Exchange x;
    x.bmRequestType = 0xA1;
    x.bRequest = 3;
    x.wLength = 6;
    x.data = {status, uint8_t(pollTimeout), uint8_t(pollTimeout >> 8), uint8_t(pollTimeout >> 16),
              state, 0};
    return x;
}

fakeusb::Exchange stalled(fakeusb::Exchange exchange)
{
    return failing(std::move(exchange), LIBUSB_ERROR_PIPE);
}

fakeusb::Exchange failing(fakeusb::Exchange exchange, int error)
{
    exchange.result = error;
    return exchange;
}

static fakeusb::Exchange plainOut(uint8_t request)
{
    fakeusb::Exchange x;
    x.bmRequestType = 0x21;
    x.bRequest = request;
    return x;
}

fakeusb::Exchange clearStatus() { return plainOut(4); }
fakeusb::Exchange abortRequest() { return plainOut(6); }

fakeusb::Exchange detach()
{
    fakeusb::Exchange x = plainOut(0);
    x.wValue = 1000;
    return x;
}

// The transaction number goes in wValue: commandBytes uses 0 for special commands and chunk uses 2
// for data.
fakeusb::Exchange dnload(uint16_t transaction, const std::vector<uint8_t> &data)
{
    fakeusb::Exchange x = plainOut(1);
    x.wValue = transaction;
    x.wLength = uint16_t(data.size());
    x.data = data;
    return x;
}

// The command byte, then the address little-endian: 0x08000000 gives {command, 0x00, 0x00, 0x00,
// 0x08}.
fakeusb::Exchange commandBytes(uint8_t command, uint32_t address)
{
    return dnload(0, {command, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16),
                      uint8_t(address >> 24)});
}

std::vector<fakeusb::Exchange> special(uint8_t command, uint32_t address, uint32_t busyPoll)
{
    return {commandBytes(command, address), getStatus(4, busyPoll), getStatus(5)};
}

std::vector<fakeusb::Exchange> chunk(const std::vector<uint8_t> &data, uint32_t busyPoll)
{
    return {dnload(2, data), getStatus(4, busyPoll), getStatus(5)};
}

void append(std::vector<fakeusb::Exchange> &script, const std::vector<fakeusb::Exchange> &more)
{
    script.insert(script.end(), more.begin(), more.end());
}

// Alternate setting n gets string index 4 + n, and its layout goes under key 0x0304 + n (string
// type in the high byte, index in the low) in language 0x0409, so two layouts give keys 0x0304 and
// 0x0305. Key 0x0300 holds the language list and 0x0303 the serial. Every alternate setting
// carries the same functional descriptor.
fakeusb::Device bootloader(uint16_t wTransferSize, std::vector<std::u16string> layouts)
{
    fakeusb::Device device;
    device.iSerialNumber = 3;
    fakeusb::Config config;
    std::vector<fakeusb::AltSetting> alts;
    for (size_t i = 0; i < layouts.size(); ++i) {
        fakeusb::AltSetting alt;
        alt.bAlternateSetting = uint8_t(i);
        alt.iInterface = uint8_t(4 + i);
        alt.extra = fakeusb::functionalDescriptor(0x0B, wTransferSize, 0x011A);
        alts.push_back(alt);
        device.descriptors[{uint16_t(0x0304 + i), 0x0409}] = {fakeusb::stringDescriptor(layouts[i])};
    }
    config.interfaces = {alts};
    device.configs = {config};
    device.descriptors[{0x0300, 0}] = {fakeusb::languageIds()};
    device.descriptors[{0x0303, 0x0409}] = {fakeusb::stringDescriptor(u"3276365B3334")};
    return device;
}

} // namespace dfutest
