// The bounded log: appends that keep the log's head and newest lines, with the marker that
// counts the lines left out between them.
#include "BoundedLog.h"

#include "LineTimes.h"
#include "LogMarks.h"
#include "LogRelay.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <vector>

namespace {

constexpr int kLogHead = static_cast<int>(kLogHeadLines);
constexpr int kLogTail = static_cast<int>(kLogTailLines);

using LineIt = std::deque<TLogLine>::const_iterator;

// Appends each line on a line of its own (see the header), in one insertion, and gives each
// its time.
void InsertLines(QTextDocument& doc, LineIt first, LineIt last) {
    if (first == last)
        return;
    // An empty last block means the log is empty or ends with a line break.
    bool atLineStart = doc.lastBlock().length() == 1;
    const int firstBlock = doc.blockCount() - (atLineStart ? 1 : 0);
    // The times of the blocks from firstBlock on: an empty line after typed text only ends it.
    std::vector<TLineTime> times;
    times.reserve(static_cast<std::size_t>(last - first));
    QString text;
    for (; first != last; ++first) {
        const QString next = QString::fromUtf8(first->Text);
        if (atLineStart) {
            text += next;
            text += QLatin1Char('\n');
            times.push_back(first->At);
        } else {
            text += QLatin1Char('\n');
            text += next;
            atLineStart = next.isEmpty();
            if (!atLineStart)
                times.push_back(first->At);
        }
    }
    QTextCursor end(&doc);
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    QTextBlock block = doc.findBlockByNumber(firstBlock);
    for (const TLineTime at : times) {
        SetLineTime(block, at);
        block = block.next();
    }
}

// Removes `count` lines from block `from` on, but the kept line, which stays where it is.
void RemoveButKept(QTextDocument& doc, int from, int count) {
    const int kept = FindKept(doc, from - 1);
    const int before = kept >= 0 ? std::min(count, kept - from) : count;
    RemoveLines(doc, from, before);
    RemoveLines(doc, from + 1, count - before);
}

// Lines that neither the kept line nor a newer marker are, from block `from` up to `end`.
int OrdinaryLines(const QTextDocument& doc, int from, int end) {
    const int kept = FindKept(doc, from - 1);
    return end - from - (kept >= 0 && kept < end ? 1 : 0);
}

// Leaves out the `count` oldest lines after the marker (but the kept one) and `dropped` lines
// that never reached the log. Older lines before a newer marker go first; once none is left, the
// newer marker's count joins the marker's, and the lines after it go next.
void LeaveOutAfterMarker(QTextDocument& doc, int marker, int count, std::int64_t dropped) {
    std::int64_t leftOut = dropped + count;
    const int newer = FindNewerMarker(doc, marker);
    const int older = newer >= 0 ? OrdinaryLines(doc, marker + 1, newer) : count;
    const int first = std::min(count, older);
    RemoveButKept(doc, marker + 1, first);
    if (newer >= 0 && first == older) {
        const int at = FindNewerMarker(doc, marker);
        leftOut += TakeNewerMarker(doc, at);
        RemoveButKept(doc, at, count - first);
    }
    CountLeftOut(doc, marker, leftOut);
}

// Everything after the head is left out (but the kept line), with `dropped` lines that never
// reached the log.
void CutAfterHead(QTextDocument& doc, std::int64_t dropped) {
    int marker = FindMarker(doc);
    if (marker < 0)
        marker = InsertMarker(doc, std::min(LineCount(doc), kLogHead));
    const int newer = FindNewerMarker(doc, marker) >= 0 ? 1 : 0;
    LeaveOutAfterMarker(doc, marker, OrdinaryLines(doc, marker + 1, LineCount(doc)) - newer,
                        dropped);
}

// Lines after a gap: a newer marker before them counts the gap (and the lines
// after an earlier newer marker, which are older than this gap too), and the older lines go as
// the new ones come.
void DeferGap(QTextDocument& doc, int marker, std::int64_t dropped) {
    int newer = FindNewerMarker(doc, marker);
    if (newer >= 0) {
        const int after = OrdinaryLines(doc, newer + 1, LineCount(doc));
        RemoveButKept(doc, newer + 1, after);
        dropped += after;
    } else {
        newer = InsertMarker(doc, LineCount(doc), true);
    }
    CountLeftOut(doc, newer, dropped);
    // With no older line left before it, the newer marker is the marker. A log still filling
    // gets its marker after the head once full, the older lines then between the two.
    if (marker >= 0)
        LeaveOutAfterMarker(doc, marker, 0, 0);
}

// Appends [first, last), keeping the head and the newest lines. The lines that go are removed
// before the new ones come, and new ones that would go at once never come, which costs a full
// log less per line than Qt's own trimming from the top (bench/relay_flood measures the append).
void AppendKeepingHead(QTextDocument& doc, LineIt first, LineIt last) {
    const int lines = LineCount(doc);
    const auto count = static_cast<int>(last - first);
    if (lines + count <= static_cast<int>(kMaxLogLines)) {
        InsertLines(doc, first, last);
        return;
    }
    int marker = FindMarker(doc);
    if (marker < 0) {
        const int fill = std::clamp(kLogHead - lines, 0, count);
        InsertLines(doc, first, first + fill);
        first += fill;
        marker = InsertMarker(doc, kLogHead);
    }
    // The kept line is one of the newest, and a newer marker is no line: the others have the
    // rest of the room.
    const int room = kLogTail - (FindKept(doc, marker) >= 0 ? 1 : 0);
    const bool newer = FindNewerMarker(doc, marker) >= 0;
    const int tail = OrdinaryLines(doc, marker + 1, LineCount(doc)) - (newer ? 1 : 0);
    const auto rest = static_cast<int>(last - first);
    const int skipped = std::max(rest - room, 0);
    const int removed = std::clamp(tail + rest - room, 0, tail);
    // A marker only now made may find a newer one right after it, which it then takes in.
    if (removed > 0 || skipped > 0 || newer)
        LeaveOutAfterMarker(doc, marker, removed, skipped);
    InsertLines(doc, first + skipped, last);
}

} // namespace

void AppendToLog(QPlainTextEdit& log, const std::deque<TLogLine>& lines, std::int64_t leftOut,
                 std::size_t gapAt, TGapJoin join) {
    if (lines.empty() && leftOut == 0)
        return;
    QTextDocument& doc = *log.document();
    const LineIt gap =
        leftOut > 0 ? lines.begin() + static_cast<std::ptrdiff_t>(std::min(gapAt, lines.size()))
                    : lines.end();
    AppendKeepingHead(doc, lines.begin(), gap);
    if (leftOut > 0) {
        // A line kept after the gap may not follow one before it without a marker between.
        if (join == TGapJoin::Defer)
            DeferGap(doc, FindMarker(doc), leftOut);
        else
            CutAfterHead(doc, leftOut);
        AppendKeepingHead(doc, gap, lines.end());
    }
    log.moveCursor(QTextCursor::End);
    log.ensureCursorVisible();
    SetLogHeadRoom(static_cast<std::size_t>(std::max(kLogHead - LineCount(doc), 0)));
}

void FinishLog(QPlainTextEdit& log) {
    QTextDocument& doc = *log.document();
    const int marker = FindMarker(doc);
    if (marker < 0)
        return;
    if (const int newer = FindNewerMarker(doc, marker); newer >= 0)
        LeaveOutAfterMarker(doc, marker, OrdinaryLines(doc, marker + 1, newer), 0);
}

void KeepLastLine(QPlainTextEdit& log) {
    QTextDocument& doc = *log.document();
    MarkKept(doc, LineCount(doc) - 1);
}

bool LogHeadIsFull(const QPlainTextEdit& log) {
    return LineCount(*log.document()) >= kLogHead;
}
