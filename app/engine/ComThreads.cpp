// The bodies of the writer and the reader, and how each pauses and ends.
#include "ComThreads.h"

#include "Conversions.h"
#include "HandOver.h"
#include "LogRelay.h"
#include "RampPattern.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int32_t kReadBlockSize = 256;

// A worker waits in steps this long, so that a pause of the process shows as one step that
// took too long.
constexpr std::chrono::milliseconds kWaitStep{20};

} // namespace

void TComThread::WakePause() {
    {
        // Taken so that a pause cannot miss the request between its look and its wait.
        std::lock_guard guard(pauseLock_);
    }
    pauseEnds_.notify_all();
}

bool TComThread::EndWithin(std::chrono::milliseconds limit) {
    requestInterruption();
    WakePause();
    return EndsWithin(limit);
}

bool TComThread::EndsWithin(std::chrono::milliseconds limit) {
    TRunningTime waited;
    while (waited.Ran() < limit) {
        const auto step = std::min<Clock::duration>(kWaitStep, limit - waited.Ran());
        const auto began = Clock::now();
        if (wait(QDeadlineTimer(std::chrono::ceil<std::chrono::milliseconds>(step))))
            return Joined(true);
        waited.Add(Clock::now() - began, step);
    }
    return Joined(isFinished());
}

void TComThread::StopAndWait() {
    requestInterruption();
    WakePause();
    Joined(wait());
}

void TComThread::run() {
    Body();
    MarkHandedOver(this);
}

bool TComThread::Joined(bool ended) {
    if (ended)
        MarkTakenOver(this);
    return ended;
}

void TComThread::PauseUntil(std::optional<Clock::time_point> until) {
    std::unique_lock lock(pauseLock_);
    const auto ends = [this] { return isInterruptionRequested() || PauseEnds(); };
    if (until)
        pauseEnds_.wait_until(lock, *until, ends);
    else
        pauseEnds_.wait(lock, ends);
}

bool TComThread::NoteIfGone(PortHandle port) {
    if (!ComPortGone(port))
        return false;
    if (!PortWentAway.exchange(true))
        PostLog(kPortGoneLine, 0, 0);
    return true;
}

void TComThread::Launch() {
    start();
}

void TWriteThread::Body() {
    PostLog("Writing...", 0, 0);
    const std::string pattern = RampPattern();
    std::int64_t total = 0;
    do {
        const auto began = Clock::now();
        const PortHandle port = ComHandle.load();
        const std::int32_t written = WriteComPort(port, pattern);
        total += written;
        total_.store(total);
        PostLog({}, total, 0);
        // A write has no time-out, so 0 always means the port failed; a port that went away
        // takes no more, and the writer waits for Stop.
        if (written == 0)
            PauseUntil(NoteIfGone(port) ? std::nullopt
                                        : std::optional<Clock::time_point>(began + kReadTimeout));
    } while (!isInterruptionRequested());
}

void TReadThread::Drain(std::int64_t written, std::int64_t baud) {
    drainWritten_.store(written);
    drainBaud_.store(baud);
    draining_.store(true);
    WakePause();
}

TReaderFigures TReadThread::Figures() const {
    // The count first: a count above 0 comes with the time of the first.
    const std::int64_t mismatches = mismatches_.load();
    return {mismatches, firstMismatchAt_.load(), readTimeoutAt_.load()};
}

void TReadThread::Take(const std::string& data, TSequenceCheck& check) {
    check.Feed(data, [](const std::string& line) { PostLog(line, 0, 0); });
    if (check.Mismatches() != reported_) {
        if (reported_ == 0)
            firstMismatchAt_.store(LineTimeNow());
        reported_ = check.Mismatches();
        mismatches_.store(reported_);
    }
    const std::int64_t total = total_.load() + static_cast<std::int64_t>(data.size());
    total_.store(total);
    PostLog({}, 0, total);
}

void TReadThread::Body() {
    PostLog("Reading...", 0, 0);
    TSequenceCheck check;
    // Silence is measured on the clock rather than by counting empty reads, since a read of a
    // failed or closed port is empty at once and would count as a whole kReadTimeout of silence.
    const std::int32_t ticks = ReadTimeoutTicks.load();
    const auto silenceLimit = ticks * std::chrono::duration<std::int64_t, std::milli>(kReadTimeout);
    auto lastArrival = Clock::now();
    std::optional<TDrain> drain;
    for (;;) {
        if (!drain && draining_.load()) {
            drainBegun_ = true;
            drain.emplace(drainWritten_.load(), total_.load(), drainBaud_.load(), Clock::now());
        }
        const PortHandle port = ComHandle.load();
        const auto began = Clock::now();
        const std::chrono::milliseconds asked = drain ? drain->NextRead(began) : kReadTimeout;
        const std::string data =
            drain
                ? ReadComPortWithin(port, kReadBlockSize, static_cast<std::uint32_t>(asked.count()))
                : ReadComPort(port, kReadBlockSize);
        auto ended = Clock::now();
        const bool gone = data.empty() && NoteIfGone(port);
        // A read that failed at once is followed by the next only once it was to have ended.
        const bool failed = data.empty() && !gone && ended - began < asked;
        if (!data.empty()) {
            lastArrival = ended;
            Take(data, check);
        }
        if (drain) {
            if (failed) {
                PauseUntil(began + asked);
                ended = Clock::now();
            }
            drain->Read(began, ended, asked, static_cast<std::int64_t>(data.size()), gone);
            if (drain->End() != TDrainEnd::Undecided) {
                drainEnded_.store(drain->End());
                break;
            }
        } else if (data.empty() && (ticks <= 0 || ended - lastArrival >= silenceLimit)) {
            timedOut_.store(true);
            readTimeoutAt_.store(LineTimeNow());
            PostLog("READ TIMEOUT", 0, 0);
            break;
        } else if (gone) {
            // Nothing more can come: the reader waits for the time-out, or Stop's drain.
            PauseUntil(lastArrival + silenceLimit);
        } else if (failed) {
            PauseUntil(began + asked);
        }
        if (isInterruptionRequested())
            break;
    }
    PostLog(IntToStr(check.Mismatches()) + " mismatches", 0, 0);
}
