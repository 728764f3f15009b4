// The driver's own counts of errors on the line (nothing here depends on Qt).
#pragma once

#include "SerBlocking.h"

#include <cstdint>
#include <optional>

// Bytes that came in damaged or were lost before any read could see them.
struct LineErrorCounts {
    std::int64_t framing = 0;
    std::int64_t overrun = 0; // the UART's receive register was overwritten
    std::int64_t parity = 0;
    std::int64_t breaks = 0;
    std::int64_t bufferOverrun = 0; // the driver's input queue was full

    bool operator==(const LineErrorCounts&) const = default;
};

// The counts so far, where the driver keeps them (Linux: TIOCGICOUNT); nothing where it keeps
// none (a pseudo-terminal) or for a handle that is not open. Windows keeps error flags rather
// than counts, and reading them clears them: there each kind seen since the last call counts
// once, and the first call (at Start) starts the test afresh.
std::optional<LineErrorCounts> ComPortLineErrors(PortHandle handle);

// What came between two readings of the same port: `later` less `earlier`.
LineErrorCounts Since(const LineErrorCounts& earlier, const LineErrorCounts& later);
