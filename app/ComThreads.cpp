// The bodies of the writer and the reader, and how each pauses and ends.
#include "ComThreads.h"

#include "Conversions.h"
#include "LogRelay.h"
#include "RampPattern.h"
#include "SequenceCheck.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::int32_t kReadBlockSize = 256;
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
    return wait(QDeadlineTimer(limit));
}

void TComThread::StopAndWait() {
    requestInterruption();
    WakePause();
    wait();
    // QThread's join is invisible to ThreadSanitizer, which would then take the lock and the
    // condition, last used by the thread, to be destroyed under it.
    std::lock_guard ended(pauseLock_);
}

void TComThread::PauseAfterFailure(Clock::time_point callBegan) {
    std::unique_lock lock(pauseLock_);
    pauseEnds_.wait_until(lock, callBegan + kReadTimeout,
                          [this] { return isInterruptionRequested() || PauseEnds(); });
}

void TComThread::Launch() {
    start();
}

void TWriteThread::run() {
    PostLog("Writing...", 0, 0);
    const std::string pattern = RampPattern();
    std::int64_t total = 0;
    do {
        const auto began = Clock::now();
        const std::int32_t written = WriteComPort(ComHandle.load(), pattern);
        total += written;
        total_.store(total);
        PostLog({}, total, 0);
        // A write has no time-out, so 0 always means the port failed.
        if (written == 0)
            PauseAfterFailure(began);
    } while (!isInterruptionRequested());
}

void TReadThread::Drain(std::chrono::milliseconds quiet, Clock::time_point until) {
    drainQuietMs_.store(quiet.count());
    drainUntil_.store(until.time_since_epoch().count());
    draining_.store(true);
    WakePause();
}

std::optional<Clock::time_point> TReadThread::DrainEnd(Clock::time_point lastArrival) const {
    if (!draining_.load())
        return std::nullopt;
    const Clock::time_point until{Clock::duration(drainUntil_.load())};
    return std::min(until, lastArrival + std::chrono::milliseconds(drainQuietMs_.load()));
}

bool TReadThread::QuietSince(Clock::time_point lastArrival, Clock::time_point now) const {
    return now - lastArrival >= std::chrono::milliseconds(drainQuietMs_.load());
}

void TReadThread::run() {
    PostLog("Reading...", 0, 0);
    TSequenceCheck check;
    std::int64_t reported = 0;
    std::int64_t total = 0;
    // Silence is measured on the clock rather than by counting empty reads, since a read of a
    // failed or closed port is empty at once and would count as a whole kReadTimeout of silence.
    const std::int32_t ticks = ReadTimeoutTicks.load();
    const auto silenceLimit = ticks * std::chrono::duration<std::int64_t, std::milli>(kReadTimeout);
    auto lastArrival = Clock::now();
    for (;;) {
        const auto began = Clock::now();
        const std::optional<Clock::time_point> drainEnd = DrainEnd(lastArrival);
        if (drainEnd && began >= *drainEnd) {
            drainCutShort_.store(!QuietSince(lastArrival, began));
            break;
        }
        const std::string data =
            drainEnd
                ? ReadComPortWithin(
                      ComHandle.load(), kReadBlockSize,
                      static_cast<std::uint32_t>(
                          std::chrono::ceil<std::chrono::milliseconds>(*drainEnd - began).count()))
                : ReadComPort(ComHandle.load(), kReadBlockSize);
        const auto ended = Clock::now();
        if (!data.empty()) {
            lastArrival = ended;
            check.Feed(data, [](const std::string& line) { PostLog(line, 0, 0); });
            if (check.Mismatches() != reported) {
                if (reported == 0)
                    FirstMismatchAt.store(LineTimeNow());
                reported = check.Mismatches();
                MismatchesSoFar.store(reported);
            }
            total += static_cast<std::int64_t>(data.size());
            total_.store(total);
            PostLog({}, 0, total);
        } else if (drainEnd) {
            // Quiet for the time asked, or the port failed (nothing more can come), or the bound
            // has come while the line was still busy.
            drainCutShort_.store(ended >= *drainEnd && !QuietSince(lastArrival, ended));
            break;
        } else if (ticks <= 0 || ended - lastArrival >= silenceLimit) {
            timedOut_.store(true);
            ReadTimeoutAt.store(LineTimeNow());
            PostLog("READ TIMEOUT", 0, 0);
            break;
        } else if (ended - began < kReadTimeout) {
            PauseAfterFailure(began);
        }
        if (isInterruptionRequested())
            break;
    }
    PostLog(IntToStr(check.Mismatches()) + " mismatches", 0, 0);
}
