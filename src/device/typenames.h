#pragma once

#include <QString>

#include <array>

// Display names of the maker's decoder and board type codes 0 to 20.
extern const std::array<QString, 21> decoderTypeNames;
extern const std::array<QString, 21> pcbTypeNames;
