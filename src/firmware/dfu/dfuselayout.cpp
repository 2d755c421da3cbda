/*
 * Parses a DfuSe interface string such as "@Name/0x08000000/04*016Kg,01*064Kg" into a linked list
 * of memory segments, one per "count*size" group, each starting where the previous group of its
 * block ended. SegmentList collects the segments in string order and frees them on any early
 * return, so only a finished parse is handed over. A group that cannot be read drops the rest of
 * its block, and parsing resumes at the next "/0x" block. Callers look up segments by address, may
 * rewrite one device's flash segment, and free the list with dfuseFreeLayout.
 */
#include "dfuselayout.h"
#include "dfufile.h"
#include "dfureport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// Lets unique_ptr release the dfuMalloc scratch buffers with free().
struct FreeDeleter {
    void operator()(void *block) const { free(block); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

// The segments parsed so far; released unless handed over, so that a fatal error (out of
// memory) in the middle of a parse leaves nothing behind.
class SegmentList
{
public:
    SegmentList() = default;
    SegmentList(const SegmentList &) = delete;
    SegmentList &operator=(const SegmentList &) = delete;
    ~SegmentList() { dfuseFreeLayout(m_head); }

    // m_tail always points at the null link at the end of the list (m_head while empty), so each
    // append is constant time and keeps the order of the string.
    void append(DfuseSegment *segment)
    {
        *m_tail = segment;
        m_tail = &segment->next;
    }
    // The head becomes null, so the destructor then frees nothing.
    DfuseSegment *release() { return std::exchange(m_head, nullptr); }

private:
    DfuseSegment *m_head = nullptr;
    DfuseSegment **m_tail = &m_head;
};

// The rest of a block after a group that gave no segment is not read.
const char *skipToNextBlock(const char *p)
{
    // Stops on the '/' that opens the next block, so the outer "/0x%x/" scan can resume there; at
    // the end of the string, the outer loop ends.
    const char *slash = strchr(p, '/');
    return slash ? slash : p + strlen(p);
}

} // namespace

DfuseSegment *dfuseParseMemoryLayout(const char *interfaceString)
{
    // Every field scanned is a piece of the string, so buffers of its length cannot overflow.
    const size_t bufferSize = strlen(interfaceString) + 1;
    const Buffer nameBuffer(static_cast<char *>(dfuMalloc(bufferSize)));
    const Buffer typeBuffer(static_cast<char *>(dfuMalloc(bufferSize)));
    char *name = nameBuffer.get();
    char *typeText = typeBuffer.get();
    SegmentList segments;

    int scanned = 0;
    // The name is everything between '@' and the first '/'. In the example above, name is "Name"
    // and scanned leaves p on "/0x08000000/".
    int fields = sscanf(interfaceString, "@%[^/]%n", name, &scanned);
    if (fields != 1) {
        dfuWarn("Could not read name, sscanf returned %d", fields);
        // %[ fails on an empty name and the literal fails without a leading '@', so either gives
        // no layout at all.
        return nullptr;
    }
    dfuSay("DfuSe interface name: \"%s\"\n", name);

    {
        // Every segment of such an interface gets type 'e', whatever letter the string gives.
        const bool deviceFeature = strcmp(name, "Device Feature") == 0;
        const char *p = interfaceString + scanned;
        int segmentNumber = 0;
        unsigned blockAddress = 0;
        // scanned is reset on each pass because %n writes nothing when matching stops early. A
        // return of 1 only proves the %x matched, so scanned > 0 is what confirms the closing '/'.
        while (scanned = 0, sscanf(p, "/0x%x/%n", &blockAddress, &scanned) == 1 && scanned > 0) {
            p += scanned;
            // 64 bits: a block that fills the address space to its last byte leaves no room, and
            // the group behind it must not start again at 0.
            uint64_t address = blockAddress;
            for (;;) {
                int count = 0, size = 0;
                char multiplier = 0;
                scanned = 0;
                // "04*016Kg" gives count 4, size 16 and multiplier 'K'. %c takes exactly one
                // character, which may turn out to be the type letter.
                if (sscanf(p, "%d*%d%c%n", &count, &size, &multiplier, &scanned) != 3 || scanned == 0)
                    break;
                p += scanned;
                fields = 3;
                scanned = 0;
                // The type text runs up to the next ',' or '/'. For "04*016g" the 'g' was already
                // taken as the multiplier, so this scan matches nothing and fields stays 3.
                if (sscanf(p, "%[^,/]%n", typeText, &scanned) == 1) {
                    p += scanned;
                    fields = 4;
                }
                ++segmentNumber;

                char type = 0;
                if (fields == 4) {
                    // A type of more than one letter abandons the rest of the block.
                    if (strlen(typeText) != 1 || typeText[0] == '/') {
                        dfuWarn("Parsing type identifier '%s' failed for segment %i", typeText,
                                segmentNumber);
                        p = skipToNextBlock(p);
                        break;
                    }
                    type = typeText[0];
                }
                if (deviceFeature)
                    type = 'e';

                int64_t pageSize = size;
                // 'K' and 'M' scale by 1024 and 1048576. A letter a to g with no type after it
                // becomes the type and the size stays in bytes. Any other character, or such a
                // letter when a type was also given, is warned about and read as bytes.
                switch (multiplier) {
                case 'B':
                    break;
                case 'K':
                    pageSize *= 1024;
                    break;
                case 'M':
                    pageSize *= 1048576;
                    break;
                case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g':
                    if (!type) {
                        dfuWarn("Non-valid multiplier '%c', interpreted as type identifier instead",
                                multiplier);
                        type = multiplier;
                        break;
                    }
                    [[fallthrough]];
                default:
                    dfuWarn("Non-valid multiplier '%c', assuming bytes", multiplier);
                    break;
                }

                if (!type) {
                    dfuWarn("No valid type for segment %d\n", segmentNumber);
                    p = skipToNextBlock(p);
                    break;
                }

                // A page of no bytes would make the erase pass loop for ever. The range is
                // checked before multiplying: count and size both come from the device.
                const int64_t room = 0x100000000ll - int64_t(address);
                if (count <= 0 || pageSize <= 0 || pageSize > room || count > room / pageSize) {
                    dfuWarn("Invalid size of segment %d: %d pages of %lld bytes at 0x%08llx",
                            segmentNumber, count, static_cast<long long>(pageSize),
                            static_cast<unsigned long long>(address));
                    p = skipToNextBlock(p);
                    break;
                }

                // 4 pages of 16K at 0x08000000 give length 65536, end 0x0800FFFF, and the next
                // group starts at 0x08010000. memType keeps the low three bits of the letter: 'g'
                // gives 7 (readable, erasable, writeable) and 'e' gives 5 (readable, writeable).
                const int64_t length = pageSize * count;
                auto *segment = static_cast<DfuseSegment *>(dfuMalloc(sizeof(DfuseSegment)));
                segment->start = uint32_t(address);
                segment->end = uint32_t(address + length - 1);
                segment->pageSize = uint32_t(pageSize);
                segment->memType = uint32_t(type) & 7;
                segment->next = nullptr;
                segments.append(segment);
                address += uint64_t(length);

                // Groups of one block are separated by ','. Any other character ends the block,
                // and the outer loop looks for "/0x" there.
                if (*p != ',')
                    break;
                ++p;
            }
        }
    }
    // Null when no group produced a segment.
    return segments.release();
}

// Acts only on a device with these vendor and product IDs, on alternate setting 0, with a
// four-character serial that starts with '3' and ends with 'J'. It rewrites the segment that holds
// 0x08000000 in place, using 1 KiB pages and a page count chosen by the serial's third character.
// For 'B' the end becomes start + 131071. start and the list itself are left as they were.
void dfuseFixGd32vf103Layout(DfuInterface *dif, DfuseSegment **layout)
{
    const char *serial = dif->serialName;
    if (dif->vendor != 0x28E9 || dif->product != 0x0189 || dif->altsetting != 0 || !serial
        || strlen(serial) != 4 || serial[0] != '3' || serial[3] != 'J')
        return;

    dfuSay("Found GD32VF103, which reports a bad page size and count for its internal memory.\n");
    constexpr uint32_t flashStart = 0x08000000;
    DfuseSegment *segment = dfuseFindSegment(*layout, flashStart);
    if (!segment) {
        dfuWarn("Could not fix GD32VF103 layout because there is no segment at 0x%08x", flashStart);
        return;
    }
    segment->pageSize = 1024;
    uint32_t count;
    switch (serial[2]) {
    case 'B': count = 128; break;
    case '8': count = 64; break;
    case '6': count = 32; break;
    case '4': count = 16; break;
    default:
        dfuWarn("Unknown flash size '%c' in part number; defaulting to 128KB.", serial[2]);
        count = 128;
        break;
    }
    segment->end = segment->start + 1024 * count - 1;
    dfuSay("Fixed layout based on part number: page size %d, count %d.\n", 1024, int(count));
}

// Returns the first segment in list order whose inclusive range holds the address. Null for an
// empty list or an address outside every segment.
DfuseSegment *dfuseFindSegment(DfuseSegment *list, uint32_t address)
{
    for (; list; list = list->next) {
        if (list->start <= address && address <= list->end)
            return list;
    }
    return nullptr;
}

// Follows the next links and frees every node. A null list does nothing.
void dfuseFreeLayout(DfuseSegment *list)
{
    while (list) {
        DfuseSegment *next = list->next;
        free(list);
        list = next;
    }
}
