// The bounded log: the marker line that counts the lines left out, and appends that keep the
// log's head and newest lines.
#include "BoundedLog.h"

#include "LineTimes.h"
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

// The block between the log's oldest and newest lines carries the count of lines left out, so
// that the user may edit its text or the lines around it.
struct TLeftOutMark : QTextBlockUserData {
    std::int64_t Lines = 0;
};

QString LeftOutText(std::int64_t lines) {
    return QStringLiteral("... %1 lines left out ...").arg(lines);
}

TLeftOutMark* MarkOf(const QTextBlock& block) {
    return block.isValid() ? dynamic_cast<TLeftOutMark*>(block.userData()) : nullptr;
}

// The log's blocks, but for the empty one after a final line break.
int LineCount(const QTextDocument& doc) {
    return doc.blockCount() - (doc.lastBlock().length() == 1 ? 1 : 0);
}

// The marker's block number, or -1. It stands after the head unless the user's edits have moved
// it, so the search starts there.
int FindMarker(const QTextDocument& doc) {
    QTextBlock up = doc.findBlockByNumber(kLogHead);
    QTextBlock down = up;
    if (!up.isValid())
        up = doc.lastBlock();
    while (up.isValid() || down.isValid()) {
        if (MarkOf(up) != nullptr)
            return up.blockNumber();
        if (MarkOf(down) != nullptr)
            return down.blockNumber();
        up = up.isValid() ? up.previous() : up;
        down = down.isValid() ? down.next() : down;
    }
    return -1;
}

// Puts a marker before line `at` (at most the line count) and returns its block number.
int InsertMarker(QTextDocument& doc, int at) {
    QTextCursor cursor(&doc);
    const QTextBlock before = doc.findBlockByNumber(at);
    if (before.isValid()) {
        const TLineTime time = LineTimeOf(before);
        cursor.setPosition(before.position());
        cursor.insertText(LeftOutText(0) + QLatin1Char('\n'));
        // The block that was split keeps its state for the part before the break: the marker.
        QTextBlock line = doc.findBlockByNumber(at + 1);
        SetLineTime(line, time);
    } else {
        // Only after text the user typed, which has no line break of its own.
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QLatin1Char('\n') + LeftOutText(0) + QLatin1Char('\n'));
    }
    QTextBlock marker = doc.findBlockByNumber(at);
    marker.setUserData(new TLeftOutMark);
    SetLineTime(marker, kNoLineTime);
    return at;
}

void CountLeftOut(QTextDocument& doc, int marker, std::int64_t lines) {
    const QTextBlock block = doc.findBlockByNumber(marker);
    TLeftOutMark* mark = MarkOf(block);
    mark->Lines += lines;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(LeftOutText(mark->Lines));
}

// Removes `count` lines from line `first` on, with their line breaks.
void RemoveLines(QTextDocument& doc, int first, int count) {
    if (count <= 0)
        return;
    QTextCursor cursor(doc.findBlockByNumber(first));
    const QTextBlock end = doc.findBlockByNumber(first + count);
    if (end.isValid())
        cursor.setPosition(end.position(), QTextCursor::KeepAnchor);
    else
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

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

// Everything after the head is left out, with `dropped` lines that never reached the log.
void CutAfterHead(QTextDocument& doc, std::int64_t dropped) {
    int marker = FindMarker(doc);
    if (marker < 0)
        marker = InsertMarker(doc, std::min(LineCount(doc), kLogHead));
    const int after = LineCount(doc) - marker - 1;
    RemoveLines(doc, marker + 1, after);
    CountLeftOut(doc, marker, after + dropped);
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
    const int tail = LineCount(doc) - marker - 1;
    const auto rest = static_cast<int>(last - first);
    const int skipped = std::max(rest - kLogTail, 0);
    const int removed = std::clamp(tail + rest - kLogTail, 0, tail);
    if (removed > 0 || skipped > 0) {
        RemoveLines(doc, marker + 1, removed);
        CountLeftOut(doc, marker, removed + skipped);
    }
    InsertLines(doc, first + skipped, last);
}

} // namespace

void AppendToLog(QPlainTextEdit& log, const std::deque<TLogLine>& lines, std::int64_t leftOut,
                 std::size_t gapAt) {
    if (lines.empty() && leftOut == 0)
        return;
    QTextDocument& doc = *log.document();
    const LineIt gap =
        leftOut > 0 ? lines.begin() + static_cast<std::ptrdiff_t>(std::min(gapAt, lines.size()))
                    : lines.end();
    AppendKeepingHead(doc, lines.begin(), gap);
    if (leftOut > 0) {
        // A line kept after the gap may not follow one before it: the one marker says where
        // lines are missing.
        CutAfterHead(doc, leftOut);
        AppendKeepingHead(doc, gap, lines.end());
    }
    log.moveCursor(QTextCursor::End);
    log.ensureCursorVisible();
    SetLogHeadRoom(static_cast<std::size_t>(std::max(kLogHead - LineCount(doc), 0)));
}
