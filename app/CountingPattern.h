// The pattern that the writer sends and the reader checks: 00 01 02 ... FE FF 00 01 ...
// Plain C++, shared with the serial tests and the benchmarks.
#pragma once

#include <cstddef>
#include <string>

// The first `size` bytes of the pattern.
inline std::string CountingPattern(std::size_t size) {
    std::string pattern(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        pattern[i] = static_cast<char>(i & 0xFF);
    return pattern;
}
