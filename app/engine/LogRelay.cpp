// The queues between the workers and the window, and the posts that wake the window.
#include "LogRelay.h"

#include "HandOver.h"

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

std::atomic<QObject*> MainForm{nullptr};
std::mutex PendingLinesLock;
TPendingLines PendingLines;

namespace {
std::atomic<int> InFlight{0};
std::atomic<std::size_t> LogHeadRoom{kLogHeadLines};
// One cache line each, since the writer and the reader store theirs for every block.
alignas(64) std::atomic<std::int64_t> NewestWritten{0};
alignas(64) std::atomic<std::int64_t> NewestRead{0};
// Set while totals wait for the window to take them.
alignas(64) std::atomic<bool> CountsWaiting{false};
// Set while queued lines have an update on its way for them: the window takes them all at once.
alignas(64) std::atomic<bool> LinesWaiting{false};
} // namespace

// Qt deletes a posted event once it has been handled, or unhandled when its
// receiver goes away, so the count falls in both cases.
TComUpdateEvent::TComUpdateEvent() : QEvent(WM_COMUPDATE) {}

TComUpdateEvent::~TComUpdateEvent() {
    InFlight.fetch_sub(1, std::memory_order_relaxed);
}

void PostLog(const std::string& text, std::int64_t written, std::int64_t read) {
    if (!text.empty()) {
        TLogLine line{text, LineTimeNow()};
        std::lock_guard guard(PendingLinesLock);
        TPendingLines& queue = PendingLines;
        if (queue.Dropped == 0 && queue.Newest.empty() &&
            queue.Oldest.size() < LogHeadRoom.load(std::memory_order_relaxed)) {
            queue.Oldest.push_back(std::move(line));
        } else {
            queue.Newest.push_back(std::move(line));
            if (queue.Newest.size() > kLogTailLines) {
                queue.Newest.pop_front();
                ++queue.Dropped;
            }
        }
    }
    if (written != 0)
        NewestWritten.store(written);
    if (read != 0)
        NewestRead.store(read);
    QObject* const form = MainForm.load();
    if (form == nullptr)
        return;
    // The plain load first keeps the two workers from trading the flag's cache
    // line on every block while the window has yet to take the totals. Either
    // way the window's take, which clears the flag before it reads the totals,
    // sees the ones stored here.
    const bool totalsAlone = text.empty() && (written != 0 || read != 0);
    if (totalsAlone && (CountsWaiting.load() || CountsWaiting.exchange(true)))
        return;
    // A flood of lines needs one update, not one each: posting costs the worker as much as
    // queueing, and the window as much to dispatch.
    if (!text.empty() && (LinesWaiting.load() || LinesWaiting.exchange(true)))
        return;
    if (InFlight.fetch_add(1, std::memory_order_relaxed) >= kMaxEventsInFlight) {
        InFlight.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    auto* event = new TComUpdateEvent;
    MarkHandedOver(event);
    QCoreApplication::postEvent(form, event);
}

namespace {
// Moves the first `most` lines of `from` to the end of `to`.
void MoveLines(std::deque<TLogLine>& from, std::deque<TLogLine>& to, std::size_t most) {
    if (to.empty() && from.size() <= most) {
        to.swap(from);
        return;
    }
    const auto end = from.begin() + static_cast<std::ptrdiff_t>(std::min(most, from.size()));
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(end));
    from.erase(from.begin(), end);
}
} // namespace

TLogBatch TakePendingLines(std::size_t most) {
    // Cleared before the take, so that a line queued after it posts an update of its own.
    LinesWaiting.store(false);
    TLogBatch batch;
    std::lock_guard guard(PendingLinesLock);
    TPendingLines& queue = PendingLines;
    MoveLines(queue.Oldest, batch.Lines, most);
    // The dropped lines go with the first of the newest, so a batch has one gap at most.
    if (!queue.Oldest.empty() || batch.Lines.size() == most)
        return batch;
    batch.GapAt = batch.Lines.size();
    batch.LeftOut = std::exchange(queue.Dropped, 0);
    // Lines after a gap cannot follow the log's newest lines, which then go: the batch brings
    // all the newest the queue holds, so that the log keeps kLogTailLines of them while a flood
    // runs, not one portion.
    MoveLines(queue.Newest, batch.Lines,
              batch.LeftOut > 0 ? queue.Newest.size() : most - batch.Lines.size());
    return batch;
}

TLogBatch TakePortion(TLogBatch& batch, std::size_t most) {
    TLogBatch portion;
    MoveLines(batch.Lines, portion.Lines, most);
    if (batch.LeftOut > 0 && batch.GapAt <= portion.Lines.size()) {
        portion.GapAt = batch.GapAt;
        portion.LeftOut = std::exchange(batch.LeftOut, 0);
        batch.GapAt = 0;
    } else if (batch.LeftOut > 0) {
        batch.GapAt -= portion.Lines.size();
    }
    return portion;
}

void SetLogHeadRoom(std::size_t lines) {
    LogHeadRoom.store(lines, std::memory_order_relaxed);
}

TNewestCounts TakeNewestCounts() {
    CountsWaiting.store(false);
    return {NewestWritten.exchange(0), NewestRead.exchange(0)};
}

void AwaitNewestCounts() {
    CountsWaiting.store(true);
}

bool LinesAwaitUpdate() {
    return LinesWaiting.load();
}

int EventsInFlight() {
    return InFlight.load(std::memory_order_relaxed);
}
