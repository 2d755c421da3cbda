#pragma once

#include <cstdio>
#include <cstdlib>

// Ends the run with the input kept by libFuzzer, saying which invariant broke.
#define FUZZ_CHECK(condition)                                                                         \
    do {                                                                                              \
        if (!(condition)) {                                                                           \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);        \
            std::abort();                                                                             \
        }                                                                                             \
    } while (false)
