// The two workers of a run: the writer sends the counting pattern without pause, the reader
// checks what comes back. Both report through PostLog only, and read what they share with the
// window (SharedState.h) afresh for each read and write.
#pragma once

#include "Drain.h"
#include "LogLine.h"
#include "SequenceCheck.h"
#include "SerBlocking.h"
#include "SharedState.h"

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

    // Waits up to `limit` of this thread's running time for the body to return by itself: a
    // pause of the whole process (stopped, suspended) does not use the limit up, since the worker
    // was paused too. True once it has returned.
    bool EndsWithin(std::chrono::milliseconds limit);

    // Asks the worker to stop and waits until its body has returned. Each worker's own
    // destructor calls this too: by the time a base destructor ran, a thread only just starting
    // would find the body gone and run QThread's idle event loop instead, never to end.
    void StopAndWait();

protected:
    // The worker's body, run on its own thread: returns once the worker is asked to stop, or
    // once it ends by itself.
    virtual void Body() = 0;

    // Waits until `until` (none: until the end), or until Stop asks the worker to end, so that a
    // dead port is not hammered until Stop.
    void PauseUntil(std::optional<std::chrono::steady_clock::time_point> until);

    // Ends a pause now, for a request the worker's body looks at.
    void WakePause();

    // Whether a pause ends early for the worker's own reason, beside its stop request.
    virtual bool PauseEnds() const { return false; }

    // After a call that failed: logs once in the run that the port went away, if it did.
    static bool NoteIfGone(PortHandle port);

private:
    void run() final;
    // Once a wait has seen the body return: what it wrote is the caller's from now on.
    bool Joined(bool ended);

    std::mutex pauseLock_;
    std::condition_variable pauseEnds_;
};

class TWriteThread final : public TComThread {
public:
    ~TWriteThread() override { StopAndWait(); }

    // The bytes written so far: once the body has returned, the run's total.
    std::int64_t Total() const { return total_.load(); }

protected:
    void Body() override;

private:
    std::atomic<std::int64_t> total_{0};
};

// The reader's figures so far: its mismatches, when the first came, and when it gave up with a
// read time-out (kNoLineTime until then).
struct TReaderFigures {
    std::int64_t Mismatches = 0;
    TLineTime FirstMismatchAt = kNoLineTime;
    TLineTime ReadTimeoutAt = kNoLineTime;
};

class TReadThread final : public TComThread {
public:
    ~TReadThread() override { StopAndWait(); }

    // Once the writer has ended with `written` bytes: the reader takes what is still on its way
    // back and ends by itself as TDrain decides, the port running at `baud` (0: not known).
    void Drain(std::int64_t written, std::int64_t baud);

    // The bytes read so far: once the body has returned, the run's total.
    std::int64_t Total() const { return total_.load(); }
    // Whether the reader ended on its own, the line silent for the read time-out.
    bool TimedOut() const { return timedOut_.load(); }
    // How the drain ended; Undecided while it runs, or if it never ran.
    TDrainEnd DrainEnded() const { return drainEnded_.load(); }
    // The figures so far, as one snapshot: from any thread, at any time.
    TReaderFigures Figures() const;

protected:
    void Body() override;
    // A drain asked for ends a pause begun before it.
    bool PauseEnds() const override { return draining_.load() != drainBegun_; }

private:
    // Takes `data` into the check and the totals.
    void Take(const std::string& data, TSequenceCheck& check);

    std::atomic<std::int64_t> total_{0};
    std::atomic<bool> timedOut_{false};
    std::atomic<bool> draining_{false};
    std::atomic<std::int64_t> drainWritten_{0};
    std::atomic<std::int64_t> drainBaud_{0};
    std::atomic<TDrainEnd> drainEnded_{TDrainEnd::Undecided};
    // The figures, each stored by the reader alone; the count after the time of the first.
    std::atomic<std::int64_t> mismatches_{0};
    std::atomic<TLineTime> firstMismatchAt_{kNoLineTime};
    std::atomic<TLineTime> readTimeoutAt_{kNoLineTime};
    // The reader's own: whether it has begun the drain asked for.
    bool drainBegun_ = false;
    std::int64_t reported_ = 0;
};
