// Whether a thread's read waits inside the port, for the tests that close a port under it: a read
// that has not begun yet, or that ended at once, would fail at a closed handle all the same.
#pragma once

#include "PlugTest.h"

#include <cstdint>
#include <string>

// The calling thread, as WaitUntilReadWaits names it: never 0.
std::uint64_t ThisThread();

// Waits until the thread `reader` waits inside a read of the open port `device` (true), or until
// `limit` has passed (false).
bool WaitUntilReadWaits(std::uint64_t reader, const std::string& device,
                        Clock::duration limit = 30s);
