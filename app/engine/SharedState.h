// What the window and the two workers of the one run that can go at a time share: the port, the
// read time-out, the workers themselves, and whether the port went away. Defined with the run's
// own state (RunState.cpp); the reader's figures are the reader's (ComThreads.h).
#pragma once

#include "SerBlocking.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TReadThread;
class TWriteThread;

// The port of the run; INVALID_HANDLE_VALUE whenever none goes on.
// Written by the main thread, read by both workers before each read and write.
extern std::atomic<PortHandle> ComHandle;

// The read time-out in tenths of a second (ticks of the per-read time-out): the reader gives up
// once no byte has come for that long. Set by Start before the workers exist.
extern std::atomic<std::int32_t> ReadTimeoutTicks;

// The workers of the run, from Start until Stop destroys them.
extern std::unique_ptr<TReadThread> ReadThread;
extern std::unique_ptr<TWriteThread> WriteThread;

// Whether the run's port went away (unplugged, reset): the worker that first finds it gone logs
// kPortGoneLine, once in the run, and the adapter watch looks for the adapter. EndRun clears it.
extern std::atomic<bool> PortWentAway;
inline constexpr char kPortGoneLine[] = "The port went away: it was unplugged or reset.";
