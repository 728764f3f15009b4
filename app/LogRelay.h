// The path by which the test workers' lines and byte totals reach the window.
//
// A worker queues its line and posts a WM_COMUPDATE event carrying its running
// total; the window, on the main thread, moves every queued line into the log
// and shows the total. Both queues are bounded so that a flood of lines while
// the main thread is busy cannot exhaust memory.
#pragma once

#include <QEvent>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

inline constexpr QEvent::Type WM_COMUPDATE = static_cast<QEvent::Type>(QEvent::User + 153);

// As many update events as the platform queue holds for one window; a post
// beyond that is dropped, and its line travels with the next event handled.
inline constexpr int MaxEventsInFlight = 10000;

// The log keeps this many lines; an older queued line would be pushed out of
// it on arrival anyway, so the queue drops it at once.
inline constexpr std::size_t MaxLogLines = 100000;

// Carries one worker's running total; 0 means "no news" for that counter.
// Only PostLog makes them, since it reserves the place in flight that the
// destructor gives back.
class TComUpdateEvent : public QEvent {
public:
    ~TComUpdateEvent() override;
    TComUpdateEvent(const TComUpdateEvent&) = delete;
    TComUpdateEvent& operator=(const TComUpdateEvent&) = delete;

    const std::int32_t Written;
    const std::int32_t Read;

private:
    TComUpdateEvent(std::int32_t written, std::int32_t read);
    friend void PostLog(const std::string& text, std::int32_t written, std::int32_t read);
};

extern std::mutex PendingLinesLock;
extern std::deque<std::string> PendingLines;

// Callable from any thread: queues `text` unless it is empty, then posts a
// WM_COMUPDATE carrying `written` and `read` to the main window without waiting.
void PostLog(const std::string& text, std::int32_t written, std::int32_t read);

// Qt from the distribution is built without ThreadSanitizer, so the lock that
// hands a posted event to the main thread is invisible to it; these mark that
// hand-over for it, and are nothing in other builds.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline void MarkPosted(QEvent* event) {
    __tsan_release(event);
}
inline void MarkReceived(QEvent* event) {
    __tsan_acquire(event);
}
#else
inline void MarkPosted(QEvent*) {}
inline void MarkReceived(QEvent*) {}
#endif

// Takes the oldest `most` queued lines (all of them by default), oldest first.
std::deque<std::string> TakePendingLines(std::size_t most = MaxLogLines);

// Update events posted and not yet handled or discarded.
int EventsInFlight();
