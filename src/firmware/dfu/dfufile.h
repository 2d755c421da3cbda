#pragma once
// Loading the firmware file: DFU suffix (with its CRC) and vendor prefixes.

#include "dfu.h"

#include <cstddef>

inline constexpr int dfuSuffixSize = 16;

enum DfuRequirement {
    requirementAbsent = 0,
    requirementPresent = 1,
    requirementOptional = 2,
};

// Reads file->name into file->firmware and fills the size, suffix and prefix fields.
void dfuLoadFile(DfuFile *file, int suffixRequirement, int prefixRequirement);

// CRC-32 (reflected 0xEDB88320), start 0xFFFFFFFF, no final inversion, as the DFU suffix keeps it.
uint32_t dfuCrc32(uint32_t crc, const uint8_t *data, size_t length);

// Never returns null: when memory runs out the download ends with a fatal error (70).
void *dfuMalloc(size_t size);
// What dfuMalloc allocates with (malloc); tests let it fail.
using DfuAllocator = void *(*)(size_t size);
extern DfuAllocator dfuAllocator;
