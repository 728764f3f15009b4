// The plug's command line: what it was asked to do.
#pragma once

#include "EchoFaults.h"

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
};

// The options in `argv`; prints the usage and exits, with status 0 on --help and 2 on a bad
// option.
PlugOptions ParseOptions(int argc, char** argv);
