// The feed of queued lines into the log, whole or a portion at a time.
#include "LogFeed.h"

#include "BoundedLog.h"

#include <utility>

namespace {

// In a flood the reader queues lines far faster than the log takes them, so an update appends at
// most this many (some tens of milliseconds with a full log), and only after the window has had
// as long for clicks and painting as the last append took. Fewer would wake the main thread for
// nearly every line, which slows the reader.
constexpr std::size_t kMaxLinesPerAppend = 5000;

} // namespace

void TLogFeed::AppendQueued() {
    TLogBatch queued = TakePendingLines();
    // Lines that dropped lines came after are left out with them once the head is full: the
    // log would only take them in to cut them out again.
    if (queued.LeftOut > 0 && queued.GapAt == 0 && LogHeadIsFull(log_)) {
        queued.LeftOut += static_cast<std::int64_t>(held_.Lines.size()) + held_.LeftOut;
        held_ = {};
    }
    for (const TLogBatch& batch : {std::exchange(held_, {}), std::move(queued)})
        AppendToLog(log_, batch.Lines, batch.LeftOut, batch.GapAt);
    FinishLog(log_);
}

void TLogFeed::Update() {
    // While other updates are in flight, this one appends only once the gate is open (see
    // kMaxLinesPerAppend). The last one in flight appends at once, and if lines are left it posts
    // one more update for them: the log is whole whenever no update is in flight, and clicks and
    // painting get their turn between the portions. A batch after dropped lines brings all the
    // newest lines the queue held; they join the log a portion at a time while the queue goes on,
    // the older lines giving way to them (see TGapJoin::Defer), so that the log keeps its newest
    // lines while a flood runs, and no update costs more than a portion.
    const bool last = EventsInFlight() == 1;
    const auto now = std::chrono::steady_clock::now();
    if (last || now >= nextAppend_) {
        if (held_.Lines.empty() && held_.LeftOut == 0)
            held_ = TakePendingLines();
        const TLogBatch portion = TakePortion(held_, kMaxLinesPerAppend);
        if (!portion.Lines.empty() || portion.LeftOut != 0) {
            AppendToLog(log_, portion.Lines, portion.LeftOut, portion.GapAt, TGapJoin::Defer);
            const auto done = std::chrono::steady_clock::now();
            nextAppend_ = done + (done - now);
        }
        if (last && (!held_.Lines.empty() || portion.Lines.size() == kMaxLinesPerAppend ||
                     LinesAwaitUpdate()))
            PostLog({}, 0, 0);
    }
}
