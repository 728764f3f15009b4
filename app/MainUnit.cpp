// How a test runs, and which thread may touch what.
//
// Only the main thread touches the window and writes ComHandle: Start sets it when the port
// opens, and EndTest (run by Stop, and by whatever ends the program) sets it back to
// INVALID_HANDLE_VALUE once it has closed the port. The two workers only read ComHandle, afresh
// for each read and write, and ReadTimeoutTicks, which Start sets before they exist. Stop ends the
// writer first and lets the reader take the echo still on its way (TestEnd.h), so that the two
// totals differ only by what the line lost or invented. The port is closed before the workers
// are waited for without limit because a write that flow control holds back, or a read that
// waits for its time-out, returns only when the port goes; from then on their calls fail at
// once and they soon see their stop request. Stop handles the queued messages twice: before the
// close, so that "Stopping..." is painted and what the workers have posted reaches the log, and
// after the workers have ended, so that their last lines (the mismatch count) come before
// "Done.". A click handled there runs nested: a second Stop, or a Start whose test the outer
// Stop then ends. The workers report only through PostLog: a line is queued under
// PendingLinesLock and an event posted to the window, which moves the queued lines into the log;
// a running total is left in an atomic, which the window reads at its display rate.

#include "MainUnit.h"

#include "Application.h"
#include "ComThreads.h"
#include "Conversions.h"
#include "LineTimes.h"
#include "LogRelay.h"
#include "LogSave.h"
#include "PortCompleter.h"
#include "RegionalSettings.h"
#include "SerBlocking.h"
#include "TestEnd.h"
#include "TestFigures.h"
#include "WindowFrame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <vector>

std::atomic<TMainForm*> MainForm{nullptr};
std::unique_ptr<TReadThread> ReadThread;
std::unique_ptr<TWriteThread> WriteThread;

namespace {

// Once the writer has ended: lets the reader take the echo still on its way, and waits until it
// has ended by itself (its read in progress may last a read time-out before it looks).
void DrainReader(PortHandle port) {
    const std::int64_t outstanding = (WriteThread ? WriteThread->Total() : 0) - ReadThread->Total();
    const auto bound = DrainBound(outstanding, ComPortRate(port).actual);
    ReadThread->Drain(kQuietLine, std::chrono::steady_clock::now() + bound);
    ReadThread->wait(QDeadlineTimer(bound + 2 * kReadTimeout));
}

} // namespace

TTestEnd EndTest() {
    TTestEnd end;
    const PortHandle port = ComHandle;
    if (port != INVALID_HANDLE_VALUE) {
        // A write that flow control holds back returns only when the port goes: then nothing more
        // comes back either.
        const std::int64_t readBefore = ReadThread ? ReadThread->Total() : 0;
        const bool writerEnded = !WriteThread || WriteThread->EndWithin(kWriterEndLimit);
        if (writerEnded && ReadThread)
            DrainReader(port);
        // A write held back while echo still comes is a slow line's, not a stalled one's.
        const bool heldBackBusy = !writerEnded && ReadThread && ReadThread->Total() != readBefore;
        end.LineErrors = TestLineErrors(port);
        CloseComPort(port);
        ComHandle = INVALID_HANDLE_VALUE;
        if (ReadThread && WriteThread) {
            ReadThread->StopAndWait();
            WriteThread->StopAndWait();
            end.ReaderRanToStop = !ReadThread->TimedOut();
            end.Written = WriteThread->Total();
            end.Read = ReadThread->Total();
            end.LineStillBusy = heldBackBusy || ReadThread->DrainCutShort();
        }
    }
    ReadThread.reset();
    WriteThread.reset();
    return end;
}

namespace {

// Destroyed before the workers above: a program that ends without Stop still closes the port
// before it waits for them, so a write that the line holds back cannot keep it from ending.
struct TEndTestAtExit {
    TEndTestAtExit() = default;
    TEndTestAtExit(const TEndTestAtExit&) = delete;
    TEndTestAtExit& operator=(const TEndTestAtExit&) = delete;
    ~TEndTestAtExit() { EndTest(); }
} EndTestAtExit;

// The window is laid out for 96 pixels per inch and a text height of 13.
constexpr int kDesignDpi = 96;
constexpr int kDesignFontHeight = 11;
constexpr int kDesignTextHeight = 13;
constexpr QSize OuterSize(521, 244);
constexpr int kPanelWidth = 121;
// How long after the first show the window waits for a window manager to frame it, and how often
// it looks: long enough for one on a busy machine, short enough that a late fit goes unnoticed.
constexpr std::chrono::milliseconds kFrameWait{2000};
constexpr std::chrono::milliseconds kFramePollInterval{10};

struct Placement {
    const char* name;
    QRect rect;
};

// Where each control sits in the panel, at the design size.
constexpr Placement PanelLayout[] = {
    {"Label1", {0, 8, 49, 21}},
    {"Label2", {0, 32, 49, 21}},
    {"Label3", {8, 64, 105, 17}},
    {"PortEdit", {48, 8, 65, 21}},
    {"BaudEdit", {48, 32, 65, 21}},
    {"TimeoutEdit", {8, 80, 105, 21}},
    {"StartButton", {8, 112, 105, 25}},
    {"StopButton", {8, 144, 105, 25}},
    {"BytesWrittenLabel", {8, 176, 105, 17}},
    {"BytesReadLabel", {8, 192, 105, 17}},
};

template <typename Widget> Widget* Make(QWidget* parent, const char* name) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = Make<QLabel>(parent, name);
    label->setText(caption);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text) {
    auto* edit = Make<QLineEdit>(parent, name);
    edit->setText(text);
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = Make<QPushButton>(parent, name);
    button->setText(caption);
    button->setAutoDefault(false);
    return button;
}

// In a flood the reader queues lines far faster than the log takes them, so an update appends at
// most this many, and only after the window has had as long for clicks and painting as the last
// append took. Fewer would wake the main thread for nearly every line, which slows the reader.
constexpr std::size_t kMaxLinesPerAppend = 20000;

// The counters change at most this often: as fast as anyone can read a running number, and
// a small cost to the main thread however fast the line runs.
constexpr std::chrono::milliseconds kCountsInterval{50};

// Text the user typed, as one log line: control characters, line or paragraph separators and
// format characters (a right-to-left override would show the rest of the line reversed) are
// shown escaped, so that no field can forge a line of the log or reorder one.
std::string OneLine(const std::string& text) {
    QString shown;
    for (const char32_t c : QString::fromStdString(text).toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category != QChar::Other_Control && category != QChar::Separator_Line &&
            category != QChar::Separator_Paragraph && category != QChar::Other_Format) {
            shown += QString::fromUcs4(&c, 1);
        } else if (c == U'\n') {
            shown += QLatin1String("\\n");
        } else if (c == U'\r') {
            shown += QLatin1String("\\r");
        } else if (c == U'\t') {
            shown += QLatin1String("\\t");
        } else if (c < 0x100) {
            shown += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        } else if (c < 0x10000) {
            shown += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
        } else {
            shown += QStringLiteral("\\U%1").arg(c, 8, 16, QLatin1Char('0'));
        }
    }
    return shown.toStdString();
}

// Start discards what arrives until the line has been quiet this long, but waits no longer
// than the most in all.
constexpr auto kSettleQuietMs = static_cast<std::uint32_t>(kQuietLine.count());
constexpr std::uint32_t kSettleMostMs = 500;

// A click handler that fails ends there; the error box reports it.
void Guarded(void (TMainForm::*handler)(), TMainForm* form) {
    try {
        (form->*handler)();
    } catch (const std::exception& error) {
        TApplication::Instance()->ShowException(error);
    }
}

} // namespace

TPortField ReadPortField(const std::string& text, bool devicePaths) {
    if (devicePaths && text.starts_with('/'))
        return {0, text};
    return {StrToInt(text), {}};
}

int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long magnitude = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
    return static_cast<int>((product < 0) != (c < 0) ? -magnitude : magnitude);
}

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
// before the new ones come, and new ones that would go at once never come: Qt's own trimming
// from the top, by comparison, makes a line into a full log cost three times as much.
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

TMainForm::TMainForm() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("BremTest"));

    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    const int dpi = qRound(screen()->logicalDotsPerInchY());
    font.setPixelSize(MulDiv(kDesignFontHeight, dpi, kDesignDpi));
    setFont(font);

    Panel1 = Make<QWidget>(this, "Panel1");
    Label1 = MakeLabel(Panel1, "Label1", QStringLiteral("COM"));
    Label2 = MakeLabel(Panel1, "Label2", QStringLiteral("Baud"));
    Label3 = MakeLabel(Panel1, "Label3", QStringLiteral("Read Timeout(sec)"));
    PortEdit = MakeEdit(Panel1, "PortEdit", QStringLiteral("5"));
    new TPortCompleter(PortEdit);
    BaudEdit = MakeEdit(Panel1, "BaudEdit", QStringLiteral("19200"));
    TimeoutEdit = MakeEdit(Panel1, "TimeoutEdit", QStringLiteral("2.4"));
    StartButton = MakeButton(Panel1, "StartButton", QStringLiteral("Start"));
    StopButton = MakeButton(Panel1, "StopButton", QStringLiteral("Stop"));
    BytesWrittenLabel = MakeLabel(Panel1, "BytesWrittenLabel", QString());
    BytesReadLabel = MakeLabel(Panel1, "BytesReadLabel", QString());

    LogMemo = Make<QPlainTextEdit>(this, "LogMemo");
    LogMemo->setTabChangesFocus(true);
    LogMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    LogMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A burn-in runs for days: AppendToLog bounds the log, and there is no undo history of
    // every append.
    LogMemo->setUndoRedoEnabled(false);
    SetLogHeadRoom(kLogHeadLines);
    ShowLineTimes(*LogMemo);
    OfferSaveLog(*LogMemo);

    for (const Placement& placement : PanelLayout)
        Panel1->findChild<QWidget*>(QLatin1String(placement.name))
            ->setGeometry(Scaled(placement.rect));

    // The panel keeps its width and the log takes what is left, as the window
    // is resized.
    Panel1->setFixedWidth(Scaled(QRect(0, 0, kPanelWidth, 0)).width());
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    columns->addWidget(Panel1);
    columns->addWidget(LogMemo);

    setTabOrder(PortEdit, BaudEdit);
    setTabOrder(BaudEdit, TimeoutEdit);
    setTabOrder(TimeoutEdit, StartButton);
    setTabOrder(StartButton, StopButton);
    setTabOrder(StopButton, LogMemo);
    PortEdit->setFocus();

    connect(StartButton, &QPushButton::clicked, this,
            [this] { Guarded(&TMainForm::StartButtonClick, this); });
    connect(StopButton, &QPushButton::clicked, this,
            [this] { Guarded(&TMainForm::StopButtonClick, this); });

    countsTimer_ = new QTimer(this);
    countsTimer_->setSingleShot(true);
    connect(countsTimer_, &QTimer::timeout, this, &TMainForm::ShowCounts);
    figures_ = new TTestFigures(*BytesWrittenLabel, *BytesReadLabel);

    // No minimum size. In a window too narrow for both the panel keeps its width as far as the
    // window allows and the log has what is left, if anything, as a narrower log would.
    columns->setSizeConstraint(QLayout::SetNoConstraint);
    QSizePolicy logPolicy = LogMemo->sizePolicy();
    logPolicy.setHorizontalPolicy(QSizePolicy::Ignored);
    LogMemo->setSizePolicy(logPolicy);
    frameWatch_ = new QTimer(this);
    frameWatch_->setObjectName(QStringLiteral("FrameWatch"));
    resize(OuterSize);
    decimalSeparator_ = SystemDecimalSeparator();
    MainForm = this;
}

TMainForm::~TMainForm() {
    MainForm = nullptr;
    // Destroyed without being closed: no worker may outlive the window.
    EndTest();
    // Totals left for this window are no news for a later one, and must not keep it from hearing.
    TakeNewestCounts();
}

int TMainForm::TextHeight() const {
    return QFontMetrics(font()).height();
}

QRect TMainForm::Scaled(const QRect& designRect) const {
    const int height = TextHeight();
    if (height == kDesignTextHeight)
        return designRect;
    const auto scale = [height](int value) { return MulDiv(value, height, kDesignTextHeight); };
    return {scale(designRect.x()), scale(designRect.y()), scale(designRect.width()),
            scale(designRect.height())};
}

void TMainForm::StartButtonClick() {
    if (ComHandle != INVALID_HANDLE_VALUE || closing_)
        return;
    const TPortField port = ReadPortField(PortEdit->text().toStdString());
    const std::int32_t baud = StrToInt(BaudEdit->text().toStdString());
    const std::string timeoutText = TimeoutEdit->text().toStdString();
    ReadTimeoutTicks = TimeoutTicks(StrToFloat(timeoutText, decimalSeparator_), timeoutText);

    Log({});
    const auto readTimeoutMs = static_cast<std::uint32_t>(kReadTimeout.count());
    ComHandle = port.device.empty() ? OpenComPort(port.number, baud, readTimeoutMs)
                                    : OpenComDevice(port.device, baud, readTimeoutMs);
    const std::string openNote = OneLine(ComOpenNote());
    if (ComHandle == INVALID_HANDLE_VALUE) {
        Log("Failed to open " +
            (port.device.empty() ? "COM" + IntToStr(port.number) : OneLine(port.device)) + ".");
        if (!openNote.empty())
            Log(openNote);
        return;
    }
    // The counters are this test's from now on, blank until its first totals: totals that an
    // earlier test left for the window are no news (this Start may run inside that test's Stop).
    TakeNewestCounts();
    BytesWrittenLabel->clear();
    BytesReadLabel->clear();
    if (const PortRate rate = ComPortRate(ComHandle); !rate.taken)
        Log("Baud rate " + IntToStr(baud) + " not taken" +
            (rate.actual != 0 ? ": the port runs at " + IntToStr(rate.actual) + " baud." : "."));
    if (!openNote.empty())
        Log(openNote);
    // Echo of an earlier test may still be on its way (an adapter's buffer, a slow line), and
    // would count as this test's first bytes.
    SettleComPort(ComHandle, kSettleQuietMs, kSettleMostMs);
    NoteLineErrorsAtStart(ComHandle);
    MismatchesSoFar = 0;
    FirstMismatchAt = kNoLineTime;
    ReadTimeoutAt = kNoLineTime;
    figures_->TestStarted();
    ReadThread = std::make_unique<TReadThread>();
    WriteThread = std::make_unique<TWriteThread>();
    ReadThread->Launch();
    WriteThread->Launch();
}

void TMainForm::StopButtonClick() {
    if (ComHandle == INVALID_HANDLE_VALUE)
        return;
    Log("Stopping...");
    // Handles only what is queued now, so it ends even while the workers post.
    // A click queued meanwhile runs here: a second Stop, or a Start after it.
    QCoreApplication::processEvents();
    const TTestEnd end = EndTest();
    figures_->TestEnded();
    // What the test's end has learnt joins its figures: the bytes that went or came extra, once
    // the reader has taken all that came back, and the line's errors where the driver counts.
    if (end.ReaderRanToStop && !end.LineStillBusy)
        figures_->SetLostAndExtra(std::max<std::int64_t>(end.Written - end.Read, 0),
                                  std::max<std::int64_t>(end.Read - end.Written, 0));
    if (end.LineErrors)
        figures_->SetLineErrors(end.LineErrors->framing + end.LineErrors->overrun +
                                end.LineErrors->parity + end.LineErrors->breaks +
                                end.LineErrors->bufferOverrun);
    QCoreApplication::processEvents();
    // Every line of the workers goes before "Done.", however many a flood has left queued.
    const TLogBatch rest = TakePendingLines();
    AppendToLog(*LogMemo, rest.Lines, rest.LeftOut, rest.GapAt);
    for (const std::string& line : {TotalsLine(end), LineErrorsLine(end)})
        if (!line.empty())
            Log(line);
    ShowCounts();
    Log("Done.");
}

void TMainForm::Log(const std::string& line) {
    AppendToLog(*LogMemo, {{line, LineTimeNow()}});
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // No worker may outlive the window, and the port is released for others. A Start still
    // queued, which Stop would handle in the middle, would begin a test that outlives it.
    closing_ = true;
    StopButtonClick();
    QWidget::closeEvent(event);
}

bool TMainForm::event(QEvent* event) {
    MarkReceived(event);
    if (event->type() == WM_COMUPDATE) {
        WMComUpdate();
        return true;
    }
    if (event->type() == QEvent::LocaleChange)
        decimalSeparator_ = SystemDecimalSeparator();
    return QWidget::event(event);
}

void TMainForm::WMComUpdate() {
    // While other updates are in flight, this one appends only once the gate is open (see
    // kMaxLinesPerAppend). The last one in flight appends at once, and if lines are left it posts
    // one more update for them: the log is whole whenever no update is in flight, and clicks and
    // painting get their turn between the portions.
    const bool last = EventsInFlight() == 1;
    const auto now = std::chrono::steady_clock::now();
    if (last || now >= nextAppend_) {
        const TLogBatch batch = TakePendingLines(kMaxLinesPerAppend);
        if (!batch.Lines.empty() || batch.LeftOut != 0) {
            AppendToLog(*LogMemo, batch.Lines, batch.LeftOut, batch.GapAt);
            const auto done = std::chrono::steady_clock::now();
            nextAppend_ = done + (done - now);
            if (last && batch.Lines.size() == kMaxLinesPerAppend)
                PostLog({}, 0, 0);
        }
    }
    // The timer runs for a display interval after every display of news; it shows them then.
    if (!countsTimer_->isActive())
        ShowCounts();
}

void TMainForm::ShowCounts() {
    const TNewestCounts counts = TakeNewestCounts();
    if (counts.Written == 0 && counts.Read == 0) {
        countsTimer_->stop();
        return;
    }
    figures_->NoteTotals(counts.Written, counts.Read);
    if (counts.Written != 0)
        BytesWrittenLabel->setText(QString::number(counts.Written));
    if (counts.Read != 0)
        BytesReadLabel->setText(QString::number(counts.Read));
    // While totals keep coming the timer looks again, and the workers need wake no one: one
    // wake-up of the main thread per display, not one per post and one for the timer.
    AwaitNewestCounts();
    countsTimer_->start(kCountsInterval);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    // Esc is the Stop button's, except in the log, which keeps it for itself.
    const bool plainEscape =
        event->key() == Qt::Key_Escape &&
        (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
    if (plainEscape && focusWidget() != LogMemo) {
        StopButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (placed_)
        return;
    placed_ = true;
    const QMargins frame = SystemFrame(*this);
    FitOuterSize(frame);
    // An X11 window manager frames the window only once it is mapped, after this event, so the
    // frame measured here may be none. The window fits itself again to each new frame while the
    // watch lasts; a window manager that never frames it, or none, leaves it as it is.
    const auto deadline = std::chrono::steady_clock::now() + kFrameWait;
    connect(frameWatch_, &QTimer::timeout, this, [this, fitted = frame, deadline]() mutable {
        const QMargins known = SystemFrame(*this);
        // While the window manager reparents the window into its frame, Qt may measure a frame
        // smaller than the window; a later measure is right.
        const bool plausible =
            known.left() >= 0 && known.top() >= 0 && known.right() >= 0 && known.bottom() >= 0;
        // A window the user has maximised or minimised meanwhile keeps the size the user gave it.
        if (known != fitted && plausible && windowState() == Qt::WindowNoState) {
            FitOuterSize(known);
            fitted = known;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            frameWatch_->stop();
    });
    frameWatch_->start(kFramePollInterval);
}

void TMainForm::FitOuterSize(const QMargins& frame) {
    // The outer size is fixed, so the client area is what the frame leaves. Centred as
    // (screen - window) div 2: QRect::center() is a pixel up and left of the middle of an even
    // size.
    const QRect screenRect = screen()->geometry();
    const QPoint outerTopLeft =
        screenRect.topLeft() + QPoint((screenRect.width() - OuterSize.width()) / 2,
                                      (screenRect.height() - OuterSize.height()) / 2);
    SetOuterGeometry(*this, QRect(outerTopLeft, OuterSize), frame);
}
