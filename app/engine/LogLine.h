// A line on its way to the log, with the moment it was logged.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// When a line was logged: whole seconds since 1970-01-01 UTC by the system clock.
using TLineTime = std::int64_t;
inline constexpr TLineTime kNoLineTime = -1;

// Whole seconds are all a line needs, and the C clock gives them for a twentieth of the cost of
// the system clock's nanoseconds, which a flood of lines would feel.
inline TLineTime LineTimeNow() {
    return static_cast<TLineTime>(std::time(nullptr));
}

struct TLogLine {
    std::string Text;
    TLineTime At = kNoLineTime;
};
