// The path by which the run's workers' lines and byte totals reach the window.
//
// A worker queues its line, leaves its running total for the window and posts a
// WM_COMUPDATE event; the window, on the main thread, moves every queued line
// into the log and shows the newest totals. Both queues are bounded so that a
// flood of lines while the main thread is busy cannot exhaust memory.
#pragma once

#include "LogLine.h"

#include <QEvent>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

class QObject;

// The main window from its creation to its destruction: PostLog posts to it. Held as a plain
// object, since an event needs no more of its receiver.
extern std::atomic<QObject*> MainForm;

inline constexpr QEvent::Type WM_COMUPDATE = static_cast<QEvent::Type>(QEvent::User + 153);

// This tool's own cap on update events posted and not yet handled, so that a flood cannot fill
// the event queue; a post beyond it is dropped, and its line travels with the next event handled.
inline constexpr int kMaxEventsInFlight = 10000;

// The log keeps its oldest lines, where a failure began, and its newest, with one line
// between them that counts the lines left out. A queued line that neither part would keep
// is dropped at once, and counted there too.
inline constexpr std::size_t kLogHeadLines = 10000;
inline constexpr std::size_t kLogTailLines = 90000;
inline constexpr std::size_t kMaxLogLines = kLogHeadLines + kLogTailLines;

// Tells the window that lines or totals are waiting. Only PostLog makes them,
// since it reserves the place in flight that the destructor gives back.
class TComUpdateEvent : public QEvent {
public:
    ~TComUpdateEvent() override;
    TComUpdateEvent(const TComUpdateEvent&) = delete;
    TComUpdateEvent& operator=(const TComUpdateEvent&) = delete;

private:
    TComUpdateEvent();
    friend void PostLog(const std::string& text, std::int64_t written, std::int64_t read);
};

// The lines on their way to the log, each with the time its worker logged it. While the log's head
// has room, the oldest lines wait in `Oldest`, as many as it takes; the rest wait in `Newest`,
// which keeps the newest kLogTailLines and counts in `Dropped` those it drops from its front.
struct TPendingLines {
    std::deque<TLogLine> Oldest;
    std::int64_t Dropped = 0;
    std::deque<TLogLine> Newest;
};

extern std::mutex PendingLinesLock;
extern TPendingLines PendingLines;

// Callable from any thread: queues `text` unless it is empty, with the time now, leaves `written`
// and `read` for the counters (0 means "no news" for that counter), then posts
// a WM_COMUPDATE to the main window without waiting. A post of totals alone
// (an empty text, a count not 0) is skipped while earlier ones are not taken:
// the window takes the newest totals at its display rate rather than one post
// per block written or read. Likewise a line's post is skipped while lines queued
// earlier have not been taken: the update on its way for them takes this one too.
void PostLog(const std::string& text, std::int64_t written, std::int64_t read);

// Queued lines taken for the log, oldest first: `LeftOut` lines were dropped just before
// Lines[GapAt] (GapAt may be Lines.size()).
struct TLogBatch {
    std::deque<TLogLine> Lines;
    std::size_t GapAt = 0;
    std::int64_t LeftOut = 0;
};

// Takes the oldest `most` queued lines (all of them by default), and the count of lines dropped
// among them; a batch that carries dropped lines brings all the lines queued after them too.
TLogBatch TakePendingLines(std::size_t most = kMaxLogLines);

// Takes the first `most` lines of `batch` (with its dropped lines, if they fall among them) as a
// batch of their own.
TLogBatch TakePortion(TLogBatch& batch, std::size_t most);

// How many more lines the log's head takes, so that the queue keeps them when it must drop;
// the window says so whenever its log changes.
void SetLogHeadRoom(std::size_t lines);

// The newest totals left since the last call, 0 where there was no news; the
// next post of totals then sends an event again.
struct TNewestCounts {
    std::int64_t Written;
    std::int64_t Read;
};
TNewestCounts TakeNewestCounts();

// Until the next take, posts of totals alone send no event: the window has
// promised to look again by itself.
void AwaitNewestCounts();

// Update events posted and not yet handled or discarded.
int EventsInFlight();

// Whether lines are queued that were promised an update: one that the window handled without
// taking them must leave another for them.
bool LinesAwaitUpdate();
