#pragma once
// DfuSe memory layout: the segments an alternate setting's interface string describes.

#include "dfu.h"

// DfuseSegment::memType bits
inline constexpr uint32_t dfuseReadable = 0x01;
inline constexpr uint32_t dfuseErasable = 0x02;
inline constexpr uint32_t dfuseWriteable = 0x04;

struct DfuseSegment {
    uint32_t start;
    uint32_t end; // last address, inclusive
    uint32_t pageSize;
    uint32_t memType;
    DfuseSegment *next;
};

// Null when the string gives no segment.
DfuseSegment *dfuseParseMemoryLayout(const char *interfaceString);
void dfuseFixGd32vf103Layout(DfuInterface *dif, DfuseSegment **layout);
DfuseSegment *dfuseFindSegment(DfuseSegment *list, uint32_t address);
void dfuseFreeLayout(DfuseSegment *list);
