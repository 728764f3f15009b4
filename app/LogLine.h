// A line on its way to the log, with the moment it was logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// When a line was logged: whole seconds since 1970-01-01 UTC by the system clock.
using TLineTime = std::int64_t;
inline constexpr TLineTime NoLineTime = -1;

inline TLineTime LineTimeNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

struct TLogLine {
    std::string Text;
    TLineTime At = NoLineTime;
};
