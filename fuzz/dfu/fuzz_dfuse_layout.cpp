// Memory-layout strings of interface descriptors, checked against a reference reading of the
// layout grammar: "@" name, then blocks "/0x" hex address "/" with groups "count*size" multiplier
// [type] separated by commas. Where a number is written as the grammar writes numbers (plain
// digits that fit), the reference predicts every segment; where the C library's number reading
// takes over (blanks or signs before a number, a second 0x, numbers that overflow), the
// segments must still be sound: pages of bytes, blocks without gaps, nothing past 4 GiB.
#include "dfuselayout.h"
#include "fuzzcheck.h"
#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

struct Segment {
    uint32_t start;
    uint32_t end;
    uint32_t pageSize;
    uint32_t memType;
    bool operator==(const Segment &) const = default;
};

struct NotPlain {};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool libraryReads(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == '+' || c == '-'; }

// Plain decimal digits that fit in an int; nothing when there are none.
std::optional<int64_t> decimal(const char *&p)
{
    if (libraryReads(*p))
        throw NotPlain{};
    int64_t value = 0;
    int digits = 0;
    for (; isDigit(*p); ++p, ++digits) {
        if (digits < 9)
            value = value * 10 + (*p - '0');
    }
    if (digits > 9)
        throw NotPlain{};
    return digits ? std::optional<int64_t>(value) : std::nullopt;
}

std::optional<uint32_t> hex(const char *&p)
{
    if (libraryReads(*p) || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')))
        throw NotPlain{};
    uint32_t value = 0;
    int digits = 0;
    for (; isHex(*p); ++p, ++digits)
        value = value * 16 + uint32_t(isDigit(*p) ? *p - '0' : (*p | 0x20) - 'a' + 10);
    if (digits > 8)
        throw NotPlain{};
    return digits ? std::optional<uint32_t>(value) : std::nullopt;
}

const char *nextBlock(const char *p)
{
    const char *slash = strchr(p, '/');
    return slash ? slash : p + strlen(p);
}

std::vector<Segment> reference(const char *text)
{
    std::vector<Segment> segments;
    if (text[0] != '@' || text[1] == '\0' || text[1] == '/')
        return segments;
    const char *p = text + 1;
    const char *nameEnd = nextBlock(p);
    const bool deviceFeature = size_t(nameEnd - p) == strlen("Device Feature") && strncmp(p, "Device Feature", 14) == 0;
    p = nameEnd;
    for (;;) {
        if (strncmp(p, "/0x", 3) != 0)
            return segments;
        const char *q = p + 3;
        const std::optional<uint32_t> block = hex(q);
        if (!block || *q != '/')
            return segments;
        p = q + 1;
        uint64_t address = *block;
        for (;;) {
            // Count, '*', size and the multiplier all read, or the group is not taken at all.
            const char *q = p;
            const std::optional<int64_t> count = decimal(q);
            if (!count || *q != '*')
                break;
            ++q;
            const std::optional<int64_t> size = decimal(q);
            if (!size || *q == '\0')
                break;
            const char multiplier = *q++;
            p = q;
            const char *typeEnd = p + strcspn(p, ",/");
            char type = 0;
            if (typeEnd > p) {
                if (typeEnd - p != 1) {
                    p = nextBlock(typeEnd);
                    break;
                }
                type = *p;
                p = typeEnd;
            }
            if (deviceFeature)
                type = 'e';
            int64_t pageSize = *size;
            if (multiplier == 'K')
                pageSize *= 1024;
            else if (multiplier == 'M')
                pageSize *= 1048576;
            else if (multiplier >= 'a' && multiplier <= 'g' && !type)
                type = multiplier;
            const int64_t room = 0x100000000ll - int64_t(address);
            if (!type || *count <= 0 || pageSize <= 0 || pageSize > room || *count > room / pageSize) {
                p = nextBlock(p);
                break;
            }
            const uint64_t length = uint64_t(pageSize * *count);
            segments.push_back({uint32_t(address), uint32_t(address + length - 1), uint32_t(pageSize), uint32_t(type) & 7});
            address += length;
            if (*p != ',')
                break;
            ++p;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzQuietEngine();
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';

    std::vector<Segment> parsed;
    DfuseSegment *list = dfuseParseMemoryLayout(text);
    for (const DfuseSegment *s = list; s; s = s->next) {
        FUZZ_CHECK(s->pageSize != 0 && s->end >= s->start);
        FUZZ_CHECK((uint64_t(s->end) - s->start + 1) % s->pageSize == 0);
        FUZZ_CHECK((s->memType & ~7u) == 0);
        parsed.push_back({s->start, s->end, s->pageSize, s->memType});
    }
    dfuseFreeLayout(list);

    try {
        FUZZ_CHECK(parsed == reference(text));
    } catch (const NotPlain &) {
    }
    free(text);
    return 0;
}
