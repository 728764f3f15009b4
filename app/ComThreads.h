// The two workers of a test: the writer sends the counting pattern without
// pause, the reader checks what comes back. Both report through PostLog only.
#pragma once

#include "LogLine.h"
#include "SerBlocking.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// The port of the running test; INVALID_HANDLE_VALUE whenever none runs.
// Written by the main thread, read by both workers before each read and write.
extern std::atomic<PortHandle> ComHandle;

// The read time-out in tenths of a second (ticks of the per-read time-out): the reader gives up
// once no byte has come for that long. Set by Start before the workers exist.
extern std::atomic<std::int32_t> ReadTimeoutTicks;

// The reader's count of mismatches so far in the running test, when the first came, and when
// it gave up with a read time-out (NoLineTime until then), for the window to read at its display
// rate. Start clears them before the workers exist; the count is stored after the time.
extern std::atomic<std::int64_t> MismatchesSoFar;
extern std::atomic<TLineTime> FirstMismatchAt;
extern std::atomic<TLineTime> ReadTimeoutAt;

// The port's per-read time-out: a read that brings nothing lasts this long.
inline constexpr std::chrono::milliseconds ReadTimeout{100};

// The 256-byte block 00 01 02 ... FE FF.
std::string RampPattern();

// A worker's body runs only once Launch() starts it, so that Start can have both workers ready
// and the reader reading before the writer sends its first block. Destroying a worker asks it
// to stop and waits until its body has returned.
class TComThread : public QThread {
public:
    void Launch();

protected:
    // Each worker's own destructor calls this: by the time a base destructor
    // ran, a thread only just starting would find the body gone and run
    // QThread's idle event loop instead, never to end.
    void StopAndWait();

    // After a call that failed at once (the port has failed, or Stop has closed it): waits
    // until a per-read time-out has passed since the call began, or until Stop asks the worker
    // to end, so that a dead port is not hammered until Stop.
    void PauseAfterFailure(std::chrono::steady_clock::time_point callBegan);

private:
    std::mutex pauseLock_;
    std::condition_variable pauseEnds_;
};

class TWriteThread final : public TComThread {
public:
    ~TWriteThread() override { StopAndWait(); }

protected:
    void run() override;
};

class TReadThread final : public TComThread {
public:
    ~TReadThread() override { StopAndWait(); }

protected:
    void run() override;
};
