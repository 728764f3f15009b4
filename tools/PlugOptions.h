// The plug's command line: what it was asked to do.
#pragma once

#include "EchoFaults.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct PlugOptions {
    std::string link;
    EchoFaults faults;
    // 0: unpaced.
    std::uint64_t baud = 0;
    std::optional<double> stallAfter;
    std::optional<double> vanishAfter;
    // The echo flows for `on`, then stops for `off` (both at least a millisecond); none: always.
    struct BurstTimes {
        std::chrono::milliseconds on{};
        std::chrono::milliseconds off{};
    };
    std::optional<BurstTimes> bursts;
    // Print what the far side does (its first bytes, its flushes, its close) as it happens.
    bool trace = false;
};

// The options in `argv`; prints the usage and exits, with status 0 on --help and 2 on a bad
// option.
PlugOptions ParseOptions(int argc, char** argv);
