// The marker lines and the kept line of the bounded log, kept in their blocks' user data.
#include "LogMarks.h"

#include "LineTimes.h"
#include "LogRelay.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <optional>

namespace {

constexpr int kLogHead = static_cast<int>(kLogHeadLines);

// A marker's block carries its count, so that the user may edit its text or the lines around it.
struct TLeftOutMark : QTextBlockUserData {
    explicit TLeftOutMark(bool newer) : Newer(newer) {}
    std::int64_t Lines = 0;
    bool Newer;
};

struct TKeptMark : QTextBlockUserData {};

// The document says whether it has a newer marker or a kept line, so that an append into a full
// log need not look for them.
constexpr char kHasNewerMarker[] = "bremHasNewerMarker";
constexpr char kHasKeptLine[] = "bremHasKeptLine";

TLeftOutMark* MarkOf(const QTextBlock& block) {
    return block.isValid() ? dynamic_cast<TLeftOutMark*>(block.userData()) : nullptr;
}

bool IsMarker(const QTextBlock& block, bool newer) {
    const TLeftOutMark* mark = MarkOf(block);
    return mark != nullptr && mark->Newer == newer;
}

QString LeftOutText(std::int64_t lines) {
    return QStringLiteral("... %1 lines left out ...").arg(lines);
}

// The first block after `marker` that `is`, where the document says it has one.
template <typename Is> int FindAfter(const QTextDocument& doc, int marker, const char* has, Is is) {
    if (!doc.property(has).toBool())
        return -1;
    for (QTextBlock block = doc.findBlockByNumber(marker + 1); block.isValid();
         block = block.next()) {
        if (is(block))
            return block.blockNumber();
    }
    return -1;
}

} // namespace

int LineCount(const QTextDocument& doc) {
    return doc.blockCount() - (doc.lastBlock().length() == 1 ? 1 : 0);
}

int FindMarker(const QTextDocument& doc) {
    QTextBlock up = doc.findBlockByNumber(kLogHead);
    QTextBlock down = up;
    if (!up.isValid())
        up = doc.lastBlock();
    while (up.isValid() || down.isValid()) {
        if (IsMarker(up, false))
            return up.blockNumber();
        if (IsMarker(down, false))
            return down.blockNumber();
        up = up.isValid() ? up.previous() : up;
        down = down.isValid() ? down.next() : down;
    }
    return -1;
}

int FindNewerMarker(const QTextDocument& doc, int marker) {
    return FindAfter(doc, marker, kHasNewerMarker,
                     [](const QTextBlock& block) { return IsMarker(block, true); });
}

int InsertMarker(QTextDocument& doc, int at, bool newer) {
    QTextCursor cursor(&doc);
    const QTextBlock before = doc.findBlockByNumber(at);
    if (before.isValid()) {
        const TLineTime time = LineTimeOf(before);
        const TLeftOutMark* mark = MarkOf(before);
        const std::optional<TLeftOutMark> itsMark =
            mark != nullptr ? std::optional(*mark) : std::nullopt;
        const bool kept = dynamic_cast<TKeptMark*>(before.userData()) != nullptr;
        cursor.setPosition(before.position());
        cursor.insertText(LeftOutText(0) + QLatin1Char('\n'));
        // The block that was split keeps its state and data for the part before the break: the
        // marker. The line after it takes them back.
        QTextBlock line = doc.findBlockByNumber(at + 1);
        SetLineTime(line, time);
        if (itsMark)
            line.setUserData(new TLeftOutMark(*itsMark));
        else if (kept)
            line.setUserData(new TKeptMark);
    } else {
        // Only after text the user typed, which has no line break of its own.
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QLatin1Char('\n') + LeftOutText(0) + QLatin1Char('\n'));
    }
    QTextBlock marker = doc.findBlockByNumber(at);
    marker.setUserData(new TLeftOutMark(newer));
    SetLineTime(marker, kNoLineTime);
    if (newer)
        doc.setProperty(kHasNewerMarker, true);
    return at;
}

namespace {

// The lines the marker at block `marker` counts.
std::int64_t LeftOutAt(const QTextDocument& doc, int marker) {
    const TLeftOutMark* mark = MarkOf(doc.findBlockByNumber(marker));
    return mark != nullptr ? mark->Lines : 0;
}

} // namespace

std::int64_t TakeNewerMarker(QTextDocument& doc, int at) {
    const std::int64_t lines = LeftOutAt(doc, at);
    RemoveLines(doc, at, 1);
    doc.setProperty(kHasNewerMarker, false);
    return lines;
}

void CountLeftOut(QTextDocument& doc, int marker, std::int64_t lines) {
    const QTextBlock block = doc.findBlockByNumber(marker);
    TLeftOutMark* mark = MarkOf(block);
    mark->Lines += lines;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(LeftOutText(mark->Lines));
}

int FindKept(const QTextDocument& doc, int marker) {
    return FindAfter(doc, marker, kHasKeptLine, [](const QTextBlock& block) {
        return dynamic_cast<TKeptMark*>(block.userData()) != nullptr;
    });
}

void MarkKept(QTextDocument& doc, int block) {
    if (const int kept = FindKept(doc, -1); kept >= 0)
        doc.findBlockByNumber(kept).setUserData(nullptr);
    QTextBlock line = doc.findBlockByNumber(block);
    const bool marks = line.isValid() && MarkOf(line) == nullptr;
    if (marks)
        line.setUserData(new TKeptMark);
    doc.setProperty(kHasKeptLine, marks);
}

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
