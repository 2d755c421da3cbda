// DfuSe containers downloaded to a bootloader with a memory layout, as the engine downloads a
// DfuSe file: prefix, targets and elements, the erase and write passes, the abort to dfuIDLE.
//
// The bootloader stands in for libusb: two alternate settings (flash with pages of several
// sizes and access rights, and a gap; option bytes), a target for a third setting is skipped.
// It refuses what the chip would refuse (an erase outside erasable memory, a write outside
// writeable memory or into a page never erased) and keeps its memory: an erase blanks the page,
// a write stores the bytes. A reference reading of the container, written from the file format
// and the download's rules, predicts which fatal error ends a bad file, every erase command in
// the order it is sent, the elements written and what the memory holds at the end. Every erase
// must be the predicted one, every byte of those elements must arrive exactly once at its
// address, no other byte at all, and the memory must hold what the reference predicts (where a
// later element goes back into a page that the download erases again, the earlier element's
// bytes there are lost, in the prediction too).
//
// Each input is one process's life with a fresh device: the container is downloaded, and after
// a download that succeeded once more, so that the last erased page carries over from one
// download into the next as dfuseDownload leaves it (the engine's entry resets it before each
// download of its own).
#include "dfureport.h"
#include "dfuse.h"
#include "dfuselayout.h"
#include "dfuusb.h"
#include "fuzzcheck.h"
#include "fuzzsupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int transferSize = 1024;

struct Segment {
    uint32_t start;
    uint32_t end; // inclusive
    uint32_t pageSize;
    bool erasable;
    bool writeable;
};

// The layouts the interface strings below describe.
char flashName[] = "@Internal Flash  /0x08000000/8*256 g,4*2Kf,2*1Ke,1*1Ka,2*1Kb,1*1Kd/0x08010000/2*4Kg";
char optionName[] = "@Option Bytes  /0x1FFFF800/01*016 e";
const std::vector<Segment> layouts[2] = {
    {
        {0x08000000, 0x080007FF, 256, true, true},
        {0x08000800, 0x080027FF, 2048, true, true},
        {0x08002800, 0x08002FFF, 1024, false, true},
        {0x08003000, 0x080033FF, 1024, false, false},
        {0x08003400, 0x08003BFF, 1024, true, false},
        {0x08003C00, 0x08003FFF, 1024, false, true},
        {0x08010000, 0x08011FFF, 4096, true, true},
    },
    {
        {0x1FFFF800, 0x1FFFF80F, 16, false, true},
    },
};

const Segment *segmentAt(int alt, uint64_t address)
{
    for (const Segment &s : layouts[alt]) {
        if (s.start <= address && address <= s.end)
            return &s;
    }
    return nullptr;
}

uint32_t pageOf(uint64_t address, uint32_t pageSize)
{
    return uint32_t(address) & ~(pageSize - 1);
}

uint32_t le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

std::string hex8(uint32_t value)
{
    char text[9];
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

// What the memory of each alternate setting holds, byte by byte.
class Memory
{
public:
    Memory()
    {
        for (int alt = 0; alt < 2; ++alt) {
            for (const Segment &s : layouts[alt])
                bytes[alt].emplace_back(size_t(s.end - s.start) + 1, stale);
        }
    }

    // Blanks the page holding the address.
    void erase(int alt, uint32_t address)
    {
        const Segment *s = segmentAt(alt, address);
        FUZZ_CHECK(s && s->erasable);
        std::fill_n(of(alt, *s).begin() + (pageOf(address, s->pageSize) - s->start), s->pageSize, blank);
    }

    void write(int alt, uint64_t address, const uint8_t *data, size_t length)
    {
        while (length > 0) {
            const Segment *s = segmentAt(alt, address);
            FUZZ_CHECK(s);
            const size_t count = std::min<uint64_t>(length, uint64_t(s->end) + 1 - address);
            memcpy(of(alt, *s).data() + (address - s->start), data, count);
            address += count;
            data += count;
            length -= count;
        }
    }

    bool operator==(const Memory &) const = default;

private:
    static constexpr uint8_t blank = 0xFF; // what an erase leaves
    static constexpr uint8_t stale = 0x00; // what the device held before the first download
    std::vector<std::vector<uint8_t>> bytes[2]; // per alternate setting, per segment

    std::vector<uint8_t> &of(int alt, const Segment &s) { return bytes[alt][&s - layouts[alt].data()]; }
};

// An element the download must write: where, how much, from which file offset.
struct Element {
    int alt;
    uint32_t address;
    uint32_t size;
    size_t offset;
    std::vector<uint8_t> sent; // per byte, how often it arrived
    size_t arrived = 0;
};

// An ERASE_PAGE command as sent: the address it names, not the page start.
struct Erase {
    int alt;
    uint32_t address;
    bool operator==(const Erase &) const = default;
};

struct Outcome {
    int code = 0;
    std::string message;
    std::vector<Element> written;
    std::vector<Erase> erases;
};

// The container read by the file format; each element checked and erased page by page as the
// download does before it writes anything, then written. The last erased page and the memory
// carry over from one download to the next.
class Reference
{
public:
    Outcome download(const uint8_t *file, size_t size)
    {
        data = file;
        at = 0;
        left = size;
        outcome = Outcome();
        try {
            read();
        } catch (const Outcome &fatal) {
            outcome.code = fatal.code;
            outcome.message = fatal.message;
        }
        return std::move(outcome);
    }

    const Memory &memory() const { return predicted; }

private:
    const uint8_t *data = nullptr;
    size_t at = 0;
    size_t left = 0;
    uint32_t lastErased = 1; // as at process start
    Memory predicted;
    Outcome outcome;

    [[noreturn]] static void fail(int code, const std::string &message)
    {
        Outcome fatal;
        fatal.code = code;
        fatal.message = message;
        throw fatal;
    }

    const uint8_t *take(size_t count)
    {
        if (count > left)
            fail(66, "Corrupt DfuSe file: Cannot read " + std::to_string(count) + " bytes from " + std::to_string(left) + " bytes");
        const uint8_t *p = data + at;
        at += count;
        left -= count;
        return p;
    }

    void read()
    {
        if (left < 11 + 274 + 8)
            fail(65, "File too small for a DfuSe file");
        const uint8_t *prefix = take(11);
        if (memcmp(prefix, "DfuSe", 5) != 0)
            fail(65, "No valid DfuSe signature");
        if (prefix[5] != 1)
            fail(65, "DFU format revision " + std::to_string(prefix[5]) + " not supported");
        for (int target = 0; target < prefix[10]; ++target) {
            const uint8_t *t = take(274);
            if (memcmp(t, "Target", 6) != 0)
                fail(65, "No valid target signature");
            const int alt = t[6] < 2 ? t[6] : -1;
            const uint32_t elements = le32(t + 270);
            for (uint32_t e = 0; e < elements; ++e) {
                const uint8_t *header = take(8);
                const uint32_t address = le32(header);
                const uint32_t size = le32(header + 4);
                if (size > left)
                    fail(65, "File too small for element size");
                if (alt >= 0 && size > 0) {
                    check(alt, address, size);
                    outcome.written.push_back({alt, address, size, at, std::vector<uint8_t>(size), 0});
                    predicted.write(alt, address, data + at, size);
                }
                take(size);
            }
        }
    }

    // Every chunk must start in writeable memory, and so must the last byte; the pages a chunk
    // in erasable memory touches are erased unless erased last, and must be erasable.
    void check(int alt, uint32_t address, uint32_t size)
    {
        const uint64_t last = uint64_t(address) + size - 1;
        const Segment *end = last > 0xFFFFFFFFu ? nullptr : segmentAt(alt, last);
        if (!end || !end->writeable)
            fail(64, "Last page at 0x" + hex8(uint32_t(last)) + " is not writeable");
        for (uint64_t p = 0; p < size; p += transferSize) {
            const uint64_t chunk = address + p;
            const uint64_t chunkEnd = chunk + (size - p < transferSize ? size - p : transferSize);
            const Segment *s = segmentAt(alt, chunk);
            if (!s || !s->writeable)
                fail(64, "Page at 0x" + hex8(uint32_t(chunk)) + " is not writeable");
            if (!s->erasable)
                continue;
            for (uint64_t e = chunk; e < chunkEnd; e += s->pageSize)
                erase(alt, e, s->pageSize);
            erase(alt, chunkEnd - 1, s->pageSize);
        }
    }

    void erase(int alt, uint64_t address, uint32_t chunkPageSize)
    {
        if (pageOf(address, chunkPageSize) == lastErased)
            return;
        const Segment *s = segmentAt(alt, address);
        if (!s || !s->erasable)
            fail(64, "Page at 0x" + hex8(uint32_t(address)) + " can not be erased");
        lastErased = pageOf(address, s->pageSize);
        outcome.erases.push_back({alt, uint32_t(address)});
        predicted.erase(alt, uint32_t(address));
    }
};

// The bootloader: DNLOAD of special commands and data, GETSTATUS, ABORT.
class Bootloader
{
public:
    // A fresh device: its memory as before the first download, no page erased.
    void reset(const uint8_t *data)
    {
        file = data;
        memory = Memory();
        erased.clear();
    }

    // The next download, and what the reference predicts it sends.
    void begin(Outcome *prediction)
    {
        expected = prediction;
        alt = 0;
        pointer = 0;
        state = 2;
        busy = false;
        current = 0;
        erases = 0;
    }

    int setAlt(int interface, int setting)
    {
        FUZZ_CHECK(interface == 0 && (setting == 0 || setting == 1));
        alt = setting;
        return 0;
    }

    int transfer(uint8_t type, uint8_t request, uint16_t value, uint16_t index, unsigned char *data, uint16_t length)
    {
        FUZZ_CHECK(index == 0);
        if (type == 0x21 && request == 1) {
            FUZZ_CHECK(state == 2 || state == 5);
            if (value == 0)
                command(data, length);
            else
                write(pointer + uint64_t(value - 2) * transferSize, data, length);
            state = 4;
            busy = value == 0;
            return length;
        }
        if (type == 0xA1 && request == 3) {
            FUZZ_CHECK(length == 6);
            // A special command is busy at its first status request, a data block is not.
            if (state == 4 && !busy)
                state = 5;
            const uint8_t answer[6] = {0, 0, 0, 0, state, 0};
            memcpy(data, answer, 6);
            if (state == 4)
                busy = false;
            return 6;
        }
        if (type == 0x21 && request == 6) {
            FUZZ_CHECK(length == 0);
            state = 2;
            return 0;
        }
        FUZZ_CHECK(!"request the download does not make");
        return LIBUSB_ERROR_PIPE;
    }

    // Every predicted erase sent, every expected element written whole, each byte once, and the
    // memory as predicted.
    void checkComplete(const Memory &predicted) const
    {
        FUZZ_CHECK(erases == expected->erases.size());
        for (const Element &e : expected->written)
            FUZZ_CHECK(e.arrived == e.size);
        FUZZ_CHECK(memory == predicted);
    }

private:
    const uint8_t *file = nullptr;
    Outcome *expected = nullptr;
    Memory memory;
    std::set<std::pair<int, uint32_t>> erased; // pages erased since the device started
    int alt = 0;
    uint32_t pointer = 0;
    uint8_t state = 2;
    bool busy = false;
    size_t current = 0; // the element being written
    size_t erases = 0;  // erase commands received

    void command(const unsigned char *data, uint16_t length)
    {
        FUZZ_CHECK(length == 5 && (data[0] == 0x21 || data[0] == 0x41));
        const uint32_t address = le32(data + 1);
        if (data[0] == 0x21) {
            pointer = address;
            return;
        }
        const Segment *s = segmentAt(alt, address);
        FUZZ_CHECK(s && s->erasable);
        const Erase sent{alt, address};
        const std::vector<Erase> &predicted = expected->erases;
        const bool asPredicted = erases < predicted.size() && predicted[erases] == sent;
        if (!asPredicted) {
            fprintf(stderr, "erase %zu at 0x%08x (alternate setting %d); predicted: ", erases, address, alt);
            if (erases < predicted.size())
                fprintf(stderr, "0x%08x (alternate setting %d)\n", predicted[erases].address, predicted[erases].alt);
            else
                fprintf(stderr, "none\n");
        }
        FUZZ_CHECK(asPredicted);
        ++erases;
        memory.erase(alt, address);
        erased.insert({alt, pageOf(address, s->pageSize)});
    }

    void write(uint64_t address, const unsigned char *data, uint16_t length)
    {
        FUZZ_CHECK(length > 0 && length <= transferSize);
        // Writeable memory, erased first where it can be erased.
        for (uint64_t a = address; a < address + length;) {
            const Segment *s = segmentAt(alt, a);
            FUZZ_CHECK(s && s->writeable);
            if (s->erasable)
                FUZZ_CHECK(erased.count({alt, pageOf(a, s->pageSize)}) == 1);
            a = std::min<uint64_t>(uint64_t(pageOf(a, s->pageSize)) + s->pageSize, uint64_t(s->end) + 1);
        }
        // Elements are written in file order: the block belongs to the first one not yet whole.
        std::vector<Element> &elements = expected->written;
        while (current < elements.size() && elements[current].arrived == elements[current].size)
            ++current;
        FUZZ_CHECK(current < elements.size());
        Element &e = elements[current];
        FUZZ_CHECK(e.alt == alt && address >= e.address && address + length <= uint64_t(e.address) + e.size);
        const size_t from = size_t(address - e.address);
        FUZZ_CHECK(memcmp(data, file + e.offset + from, length) == 0);
        for (size_t i = from; i < from + length; ++i)
            FUZZ_CHECK(++e.sent[i] == 1);
        e.arrived += length;
        memory.write(alt, address, data, length);
    }
};

Bootloader bootloader;

int unexpectedCall()
{
    FUZZ_CHECK(!"libusb call the DfuSe download does not make");
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

const DfuUsbCalls bootloaderCalls = {
    [](libusb_context **) { return unexpectedCall(); },
    [](libusb_context *) { unexpectedCall(); },
    [](libusb_context *, libusb_device ***) { return ssize_t(unexpectedCall()); },
    [](libusb_device **, int) { unexpectedCall(); },
    [](libusb_device *, libusb_device_descriptor *) { return unexpectedCall(); },
    [](libusb_device *, uint8_t, libusb_config_descriptor **) { return unexpectedCall(); },
    [](libusb_config_descriptor *) { unexpectedCall(); },
    [](libusb_device *) -> libusb_device * { unexpectedCall(); return nullptr; },
    [](libusb_device *) { unexpectedCall(); },
    [](libusb_device *) { return uint8_t(unexpectedCall()); },
    [](libusb_device *) { return uint8_t(unexpectedCall()); },
    [](libusb_device *, libusb_device_handle **) { return unexpectedCall(); },
    [](libusb_device_handle *) { unexpectedCall(); },
    [](libusb_device_handle *, int) { return unexpectedCall(); },
    [](libusb_device_handle *, int) { return unexpectedCall(); },
    [](libusb_device_handle *, int interface, int setting) { return bootloader.setAlt(interface, setting); },
    [](libusb_device_handle *) { return unexpectedCall(); },
    [](libusb_device_handle *, uint8_t type, uint8_t request, uint16_t value, uint16_t index, unsigned char *data,
       uint16_t length, unsigned int) { return bootloader.transfer(type, request, value, index, data, length); },
};

// The parsed interface strings must be the layouts the bootloader and the reference use.
void checkLayouts()
{
    const char *names[2] = {flashName, optionName};
    for (int alt = 0; alt < 2; ++alt) {
        DfuseSegment *parsed = dfuseParseMemoryLayout(names[alt]);
        const DfuseSegment *s = parsed;
        for (const Segment &expected : layouts[alt]) {
            FUZZ_CHECK(s && s->start == expected.start && s->end == expected.end && s->pageSize == expected.pageSize);
            FUZZ_CHECK(bool(s->memType & dfuseErasable) == expected.erasable);
            FUZZ_CHECK(bool(s->memType & dfuseWriteable) == expected.writeable);
            s = s->next;
        }
        FUZZ_CHECK(!s);
        dfuseFreeLayout(parsed);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        fuzzQuietEngine();
        checkLayouts();
        dfuUsb = &bootloaderCalls;
        return true;
    }();
    (void)ready;
    if (size > 1 << 20)
        return 0;

    // An exact-size copy: a read past the file's end is caught by the address sanitizer.
    auto *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    memcpy(copy, data, size);
    bootloader.reset(copy);
    Reference reference;

    static char handle;
    DfuInterface options{};
    options.altsetting = 1;
    options.altName = optionName;
    options.serialName = optionName;
    DfuInterface flash{};
    flash.altName = flashName;
    flash.serialName = flashName;
    flash.devHandle = reinterpret_cast<libusb_device_handle *>(&handle);
    flash.next = &options;

    DfuFile file{};
    file.name = "container";
    file.firmware = copy;
    file.size.total = int(size);
    file.bcdDFU = bcdDfuSe;

    dfuResetState();
    // A fatal error ends the process; a download that succeeded is followed by a second one.
    for (int download = 0, code = 0; download < 2 && code == 0; ++download) {
        Outcome expected = reference.download(data, size);
        bootloader.begin(&expected);
        dfuClearLastMessage();
        try {
            // No address: the file is read as a DfuSe container.
            FUZZ_CHECK(dfuseDownload(&flash, transferSize, &file, ":") == 0);
        } catch (const DfuFatalError &fatal) {
            code = fatal.code;
        }
        FUZZ_CHECK(code == expected.code);
        if (code != 0)
            FUZZ_CHECK(expected.message == dfuLastMessage());
        bootloader.checkComplete(reference.memory());

        for (DfuInterface *dif = &flash; dif; dif = dif->next) {
            dfuseFreeLayout(dif->memLayout);
            dif->memLayout = nullptr;
        }
    }
    free(copy);
    return 0;
}
