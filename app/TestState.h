// The state of the one test that can run at a time, shared by the window and its two workers.
//
// How a test runs, and which thread may touch what. Only the main thread touches the window and
// writes ComHandle: Start sets it when the port opens, and EndTest (run by Stop, and by whatever
// ends the program) sets it back to INVALID_HANDLE_VALUE once it has closed the port. The two
// workers only read ComHandle, afresh for each read and write, and ReadTimeoutTicks, which Start
// sets before they exist. Stop ends the writer first and lets the reader take the echo still on
// its way (TestEnd.h), so that the two totals differ only by what the line lost or invented. The
// port is closed before the workers are waited for without limit because a write that flow
// control holds back, or a read that waits for its time-out, returns only when the port goes;
// from then on their calls fail at once and they soon see their stop request. Stop handles the
// queued messages twice: before the close, so that "Stopping..." is painted and what the workers
// have posted reaches the log, and after the workers have ended, so that their last lines (the
// mismatch count) come before "Done.". A click handled there runs nested: a second Stop, or a
// Start whose test the outer Stop then ends. The workers report only through PostLog: a line is
// queued under PendingLinesLock and an event posted to the window, which moves the queued lines
// into the log; a running total is left in an atomic, which the window reads at its display rate.
#pragma once

#include "LogLine.h"
#include "SerBlocking.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TReadThread;
class TWriteThread;
struct TTestEnd;

// The port of the running test; INVALID_HANDLE_VALUE whenever none runs.
// Written by the main thread, read by both workers before each read and write.
extern std::atomic<PortHandle> ComHandle;

// The read time-out in tenths of a second (ticks of the per-read time-out): the reader gives up
// once no byte has come for that long. Set by Start before the workers exist.
extern std::atomic<std::int32_t> ReadTimeoutTicks;

// The reader's count of mismatches so far in the running test, when the first came, and when
// it gave up with a read time-out (kNoLineTime until then), for the window to read at its display
// rate. Start clears them before the workers exist; the count is stored after the time.
extern std::atomic<std::int64_t> MismatchesSoFar;
extern std::atomic<TLineTime> FirstMismatchAt;
extern std::atomic<TLineTime> ReadTimeoutAt;

// The workers of the running test, from Start until Stop destroys them.
extern std::unique_ptr<TReadThread> ReadThread;
extern std::unique_ptr<TWriteThread> WriteThread;

// Ends the running test, if any: ends the writer, lets the reader take what is still on its way
// back, closes the port (which releases a read or write still in progress), then ends and waits
// for the reader and then the writer. Gives what it learnt of the test.
TTestEnd EndTest();
