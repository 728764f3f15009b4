// The ramp that the writer sends and the reader checks: 00 01 02 ... FE FF 00 01 ...
// Plain C++, shared with the serial tests and the benchmarks.
#pragma once

#include <cstddef>
#include <string>

// The writer's block is the ramp's first 256 bytes, so that every block starts at 00.
inline constexpr std::size_t kRampBlock = 256;

// The first `size` bytes of the ramp.
inline std::string RampPattern(std::size_t size = kRampBlock) {
    std::string pattern(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        pattern[i] = static_cast<char>(i & 0xFF);
    return pattern;
}
