// The two workers of a test: the writer sends the counting pattern without
// pause, the reader checks what comes back. Both report through PostLog only.
#pragma once

#include "LogLine.h"
#include "SerBlocking.h"
#include "TestState.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// The port's per-read time-out: a read that brings nothing lasts this long.
inline constexpr std::chrono::milliseconds kReadTimeout{100};

// A worker's body runs only once Launch() starts it, so that Start can have both workers ready
// and the reader reading before the writer sends its first block. Destroying a worker asks it
// to stop and waits until its body has returned.
class TComThread : public QThread {
public:
    void Launch();

    // Asks the worker to stop and waits up to `limit` for its body to return; true once it has.
    bool EndWithin(std::chrono::milliseconds limit);

    // Asks the worker to stop and waits until its body has returned. Each worker's own
    // destructor calls this too: by the time a base destructor ran, a thread only just starting
    // would find the body gone and run QThread's idle event loop instead, never to end.
    void StopAndWait();

protected:
    // After a call that failed at once (the port has failed, or Stop has closed it): waits
    // until a per-read time-out has passed since the call began, or until Stop asks the worker
    // to end, so that a dead port is not hammered until Stop.
    void PauseAfterFailure(std::chrono::steady_clock::time_point callBegan);

    // Ends a pause now, for a request the worker's body looks at.
    void WakePause();

    // Whether a pause ends early for the worker's own reason, beside its stop request.
    virtual bool PauseEnds() const { return false; }

private:
    std::mutex pauseLock_;
    std::condition_variable pauseEnds_;
};

class TWriteThread final : public TComThread {
public:
    ~TWriteThread() override { StopAndWait(); }

    // The bytes written so far: once the body has returned, the test's total.
    std::int64_t Total() const { return total_.load(); }

protected:
    void run() override;

private:
    std::atomic<std::int64_t> total_{0};
};

class TReadThread final : public TComThread {
public:
    ~TReadThread() override { StopAndWait(); }

    // Once the writer has ended: the reader takes what is still on its way back and ends by
    // itself when nothing has come for `quiet`, or at `until` (whichever comes first).
    void Drain(std::chrono::milliseconds quiet, std::chrono::steady_clock::time_point until);

    // The bytes read so far: once the body has returned, the test's total.
    std::int64_t Total() const { return total_.load(); }
    // Whether the reader ended on its own, the line silent for the read time-out.
    bool TimedOut() const { return timedOut_.load(); }
    // Whether the drain ended at its bound with bytes still coming, rather than on a quiet line.
    bool DrainCutShort() const { return drainCutShort_.load(); }

protected:
    void run() override;
    bool PauseEnds() const override { return draining_.load(); }

private:
    // When the drain ends, given the last arrival; none while the reader is not draining.
    std::optional<std::chrono::steady_clock::time_point>
    DrainEnd(std::chrono::steady_clock::time_point lastArrival) const;
    // Whether the line has been quiet for the drain's quiet time at `now`.
    bool QuietSince(std::chrono::steady_clock::time_point lastArrival,
                    std::chrono::steady_clock::time_point now) const;

    std::atomic<std::int64_t> total_{0};
    std::atomic<bool> timedOut_{false};
    std::atomic<bool> draining_{false};
    std::atomic<bool> drainCutShort_{false};
    std::atomic<std::chrono::milliseconds::rep> drainQuietMs_{0};
    std::atomic<std::chrono::steady_clock::rep> drainUntil_{0};
};
