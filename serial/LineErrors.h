// The driver's own counts of errors on the line (nothing here depends on Qt).
#pragma once

#include "SerBlocking.h"

#include <cstdint>
#include <mutex>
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
// than counts, and reading them clears them: there the port counts each kind once for every
// reading that shows it, after each read that came back short or failed and at each call, and
// gives its counts so far.
std::optional<LineErrorCounts> ComPortLineErrors(PortHandle handle);

// What came between two readings of the same port: `later` less `earlier`, never below 0 (a
// driver whose counts went back, as a device that was reset may, counted nothing in between).
LineErrorCounts Since(const LineErrorCounts& earlier, const LineErrorCounts& later);

// Which kinds of error a driver's flags show, where it keeps flags rather than counts.
struct LineErrorKinds {
    bool framing = false;
    bool overrun = false;
    bool parity = false;
    bool breaks = false;
    bool bufferOverrun = false;
};

// Running counts made of flags that are cleared as they are read: each reading adds one for each
// kind it shows, so that no reading is lost however many there are between two of the test's.
// Safe to use from several threads.
class LineErrorTally {
public:
    // Adds `seen`, and gives the counts so far.
    LineErrorCounts Add(const LineErrorKinds& seen);

private:
    std::mutex lock_;
    LineErrorCounts counts_;
};
