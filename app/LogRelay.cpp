#include "LogRelay.h"

#include "MainUnit.h"

#include <QCoreApplication>

#include <atomic>
#include <iterator>

std::mutex PendingLinesLock;
std::deque<std::string> PendingLines;

namespace {
std::atomic<int> InFlight{0};
}

// Qt deletes a posted event once it has been handled, or unhandled when its
// receiver goes away, so the count falls in both cases.
TComUpdateEvent::TComUpdateEvent(std::int32_t written, std::int32_t read)
    : QEvent(WM_COMUPDATE), Written(written), Read(read) {}

TComUpdateEvent::~TComUpdateEvent() {
    InFlight.fetch_sub(1, std::memory_order_relaxed);
}

void PostLog(const std::string& text, std::int32_t written, std::int32_t read) {
    if (!text.empty()) {
        std::lock_guard guard(PendingLinesLock);
        PendingLines.push_back(text);
        if (PendingLines.size() > MaxLogLines)
            PendingLines.pop_front();
    }
    TMainForm* const form = MainForm.load();
    if (form == nullptr)
        return;
    if (InFlight.fetch_add(1, std::memory_order_relaxed) >= MaxEventsInFlight) {
        InFlight.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    auto* event = new TComUpdateEvent(written, read);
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

int EventsInFlight() {
    return InFlight.load(std::memory_order_relaxed);
}
