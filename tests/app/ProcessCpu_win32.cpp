#include "ProcessCpu.h"

#include <windows.h>

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    // FILETIME counts in units of 100 ns.
    const auto seconds = [](const FILETIME& t) {
        // Joins the two 32-bit halves into one 64-bit count before dividing, so neither half is
        // lost; kernel and user time are then added in seconds.
        return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}
