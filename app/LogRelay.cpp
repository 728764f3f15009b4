#include "LogRelay.h"

#include "MainUnit.h"

#include <QCoreApplication>

#include <atomic>
#include <iterator>

std::mutex PendingLinesLock;
std::deque<std::string> PendingLines;

namespace {
std::atomic<int> InFlight{0};
// One cache line each, since the writer and the reader store theirs for every block.
alignas(64) std::atomic<std::int64_t> NewestWritten{0};
alignas(64) std::atomic<std::int64_t> NewestRead{0};
// Set while totals wait for the window to take them.
alignas(64) std::atomic<bool> CountsWaiting{false};
} // namespace

// Qt deletes a posted event once it has been handled, or unhandled when its
// receiver goes away, so the count falls in both cases.
TComUpdateEvent::TComUpdateEvent() : QEvent(WM_COMUPDATE) {}

TComUpdateEvent::~TComUpdateEvent() {
    InFlight.fetch_sub(1, std::memory_order_relaxed);
}

void PostLog(const std::string& text, std::int64_t written, std::int64_t read) {
    if (!text.empty()) {
        std::lock_guard guard(PendingLinesLock);
        PendingLines.push_back(text);
        if (PendingLines.size() > MaxLogLines)
            PendingLines.pop_front();
    }
    if (written != 0)
        NewestWritten.store(written);
    if (read != 0)
        NewestRead.store(read);
    TMainForm* const form = MainForm.load();
    if (form == nullptr)
        return;
    // The plain load first keeps the two workers from trading the flag's cache
    // line on every block while the window has yet to take the totals. Either
    // way the window's take, which clears the flag before it reads the totals,
    // sees the ones stored here.
    const bool totalsAlone = text.empty() && (written != 0 || read != 0);
    if (totalsAlone && (CountsWaiting.load() || CountsWaiting.exchange(true)))
        return;
    if (InFlight.fetch_add(1, std::memory_order_relaxed) >= MaxEventsInFlight) {
        InFlight.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    auto* event = new TComUpdateEvent;
    MarkPosted(event);
    QCoreApplication::postEvent(form, event);
}

std::deque<std::string> TakePendingLines(std::size_t most) {
    std::deque<std::string> lines;
    std::lock_guard guard(PendingLinesLock);
    if (PendingLines.size() <= most) {
        lines.swap(PendingLines);
        return lines;
    }
    const auto end = PendingLines.begin() + static_cast<std::ptrdiff_t>(most);
    lines.assign(std::make_move_iterator(PendingLines.begin()), std::make_move_iterator(end));
    PendingLines.erase(PendingLines.begin(), end);
    return lines;
}

TNewestCounts TakeNewestCounts() {
    CountsWaiting.store(false);
    return {NewestWritten.exchange(0), NewestRead.exchange(0)};
}

void AwaitNewestCounts() {
    CountsWaiting.store(true);
}

int EventsInFlight() {
    return InFlight.load(std::memory_order_relaxed);
}
