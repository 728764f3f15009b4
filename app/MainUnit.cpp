#include "MainUnit.h"

#include "Application.h"
#include "ComThreads.h"
#include "Conversions.h"
#include "LogRelay.h"
#include "SerBlocking.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <vector>

std::atomic<TMainForm*> MainForm{nullptr};
std::unique_ptr<TReadThread> ReadThread;
std::unique_ptr<TWriteThread> WriteThread;

namespace {

// The window is laid out for 96 pixels per inch and a text height of 13.
constexpr int DesignDpi = 96;
constexpr int DesignFontHeight = 11;
constexpr int DesignTextHeight = 13;
constexpr QSize OuterSize(521, 244);
constexpr int PanelWidth = 121;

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

// In a flood the reader queues lines much faster than the log takes them (an unpaced line that
// breaks every byte: millions a second), while up to MaxEventsInFlight updates wait ahead of any
// click. So an update appends at most this many queued lines, and only once the window has had
// as long for other work as the last append took: clicks and painting come through, and the log
// still shows the flood as fast as half the main thread can write it. The portion is as long as
// a click can wait; a shorter one has the main thread handle updates so often that each line
// the reader queues wakes it, which slows the reader to a fraction of its pace.
constexpr std::size_t MaxLinesPerAppend = 20000;

// The counters change at most this often: as fast as anyone can read a running number, and
// a small cost to the main thread however fast the line runs.
constexpr std::chrono::milliseconds CountsInterval{50};

// Per-read time-out of the port, in milliseconds; the reader counts empty
// reads of this length to measure the test's read time-out.
constexpr std::uint32_t ReadTimeoutMs = 100;

std::string SystemDecimalSeparator() {
    return QLocale::system().decimalPoint().toStdString();
}

// A click handler that fails ends there; the error box reports it.
void Guarded(void (TMainForm::*handler)(), TMainForm* form) {
    try {
        (form->*handler)();
    } catch (const std::exception& error) {
        TApplication::Instance()->ShowException(error);
    }
}

} // namespace

int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long magnitude = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
    return static_cast<int>((product < 0) != (c < 0) ? -magnitude : magnitude);
}

namespace {

constexpr int LogHead = static_cast<int>(LogHeadLines);
constexpr int LogTail = static_cast<int>(LogTailLines);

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
    QTextBlock up = doc.findBlockByNumber(LogHead);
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
        cursor.setPosition(before.position());
        cursor.insertText(LeftOutText(0) + QLatin1Char('\n'));
    } else {
        // Only after text the user typed, which has no line break of its own.
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QLatin1Char('\n') + LeftOutText(0) + QLatin1Char('\n'));
    }
    doc.findBlockByNumber(at).setUserData(new TLeftOutMark);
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

using LineIt = std::deque<std::string>::const_iterator;

// Appends each line on a line of its own (see the header), in one insertion.
void InsertLines(QTextDocument& doc, LineIt first, LineIt last) {
    if (first == last)
        return;
    // An empty last block means the log is empty or ends with a line break.
    bool atLineStart = doc.lastBlock().length() == 1;
    QString text;
    for (; first != last; ++first) {
        const QString next = QString::fromUtf8(*first);
        if (atLineStart) {
            text += next;
            text += QLatin1Char('\n');
        } else {
            text += QLatin1Char('\n');
            text += next;
            atLineStart = next.isEmpty();
        }
    }
    QTextCursor end(&doc);
    end.movePosition(QTextCursor::End);
    end.insertText(text);
}

// Everything after the head is left out, with `dropped` lines that never reached the log.
void CutAfterHead(QTextDocument& doc, std::int64_t dropped) {
    int marker = FindMarker(doc);
    if (marker < 0)
        marker = InsertMarker(doc, std::min(LineCount(doc), LogHead));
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
    if (lines + count <= static_cast<int>(MaxLogLines)) {
        InsertLines(doc, first, last);
        return;
    }
    int marker = FindMarker(doc);
    if (marker < 0) {
        const int fill = std::clamp(LogHead - lines, 0, count);
        InsertLines(doc, first, first + fill);
        first += fill;
        marker = InsertMarker(doc, LogHead);
    }
    const int tail = LineCount(doc) - marker - 1;
    const auto rest = static_cast<int>(last - first);
    const int skipped = std::max(rest - LogTail, 0);
    const int removed = std::clamp(tail + rest - LogTail, 0, tail);
    if (removed > 0 || skipped > 0) {
        RemoveLines(doc, marker + 1, removed);
        CountLeftOut(doc, marker, removed + skipped);
    }
    InsertLines(doc, first + skipped, last);
}

} // namespace

void AppendToLog(QPlainTextEdit& log, const std::deque<std::string>& lines, std::int64_t leftOut,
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
    SetLogHeadRoom(static_cast<std::size_t>(std::max(LogHead - LineCount(doc), 0)));
}

TMainForm::TMainForm() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("BremTest"));

    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    const int dpi = qRound(screen()->logicalDotsPerInchY());
    font.setPixelSize(MulDiv(DesignFontHeight, dpi, DesignDpi));
    setFont(font);

    Panel1 = Make<QWidget>(this, "Panel1");
    Label1 = MakeLabel(Panel1, "Label1", QStringLiteral("COM"));
    Label2 = MakeLabel(Panel1, "Label2", QStringLiteral("Baud"));
    Label3 = MakeLabel(Panel1, "Label3", QStringLiteral("Read Timeout(sec)"));
    PortEdit = MakeEdit(Panel1, "PortEdit", QStringLiteral("5"));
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
    SetLogHeadRoom(LogHeadLines);

    for (const Placement& placement : PanelLayout)
        Panel1->findChild<QWidget*>(QLatin1String(placement.name))
            ->setGeometry(Scaled(placement.rect));

    // The panel keeps its width and the log takes what is left, as the window
    // is resized.
    Panel1->setFixedWidth(Scaled(QRect(0, 0, PanelWidth, 0)).width());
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

    resize(OuterSize);
    decimalSeparator_ = SystemDecimalSeparator();
    MainForm = this;
}

TMainForm::~TMainForm() {
    MainForm = nullptr;
    // Totals left for this window are no news for a later one, and must not keep it from hearing.
    TakeNewestCounts();
}

int TMainForm::TextHeight() const {
    return QFontMetrics(font()).height();
}

QRect TMainForm::Scaled(const QRect& designRect) const {
    const int height = TextHeight();
    if (height == DesignTextHeight)
        return designRect;
    const auto scale = [height](int value) { return MulDiv(value, height, DesignTextHeight); };
    return {scale(designRect.x()), scale(designRect.y()), scale(designRect.width()),
            scale(designRect.height())};
}

void TMainForm::StartButtonClick() {
    if (ComHandle != INVALID_HANDLE_VALUE)
        return;
    const std::string portText = PortEdit->text().toStdString();
    // On POSIX the field also takes the device itself (/dev/ttyUSB0), since
    // adapters there have names of their own rather than COM numbers.
    const bool isDevice = portText.starts_with('/');
    const std::int32_t port = isDevice ? 0 : StrToInt(portText);
    const std::int32_t baud = StrToInt(BaudEdit->text().toStdString());
    const std::string timeoutText = TimeoutEdit->text().toStdString();
    ReadTimeoutTicks = TimeoutTicks(StrToFloat(timeoutText, decimalSeparator_), timeoutText);

    Log({});
    ComHandle = isDevice ? OpenComDevice(portText, baud, ReadTimeoutMs)
                         : OpenComPort(port, baud, ReadTimeoutMs);
    if (ComHandle == INVALID_HANDLE_VALUE) {
        Log("Failed to open " + (isDevice ? portText : "COM" + IntToStr(port)) + ".");
        return;
    }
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
    CloseComPort(ComHandle);
    ComHandle = INVALID_HANDLE_VALUE;
    // Closing the port has released any read or write in progress, so each
    // worker sees its stop request promptly.
    ReadThread.reset();
    WriteThread.reset();
    QCoreApplication::processEvents();
    // Every line of the workers goes before "Done.", however many a flood has left queued.
    const TLogBatch rest = TakePendingLines();
    AppendToLog(*LogMemo, rest.Lines, rest.LeftOut, rest.GapAt);
    ShowCounts();
    Log("Done.");
}

void TMainForm::Log(const std::string& line) {
    AppendToLog(*LogMemo, {line});
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // No worker may outlive the window, and the port is released for others.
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
    // MaxLinesPerAppend). The last one in flight appends at once, and if lines are left it posts
    // one more update for them: the log is whole whenever no update is in flight, and clicks and
    // painting get their turn between the portions.
    const bool last = EventsInFlight() == 1;
    const auto now = std::chrono::steady_clock::now();
    if (last || now >= nextAppend_) {
        const TLogBatch batch = TakePendingLines(MaxLinesPerAppend);
        if (!batch.Lines.empty() || batch.LeftOut != 0) {
            AppendToLog(*LogMemo, batch.Lines, batch.LeftOut, batch.GapAt);
            const auto done = std::chrono::steady_clock::now();
            nextAppend_ = done + (done - now);
            if (last && batch.Lines.size() == MaxLinesPerAppend)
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
    if (counts.Written != 0)
        BytesWrittenLabel->setText(QString::number(counts.Written));
    if (counts.Read != 0)
        BytesReadLabel->setText(QString::number(counts.Read));
    // While totals keep coming the timer looks again, and the workers need wake no one: one
    // wake-up of the main thread per display, not one per post and one for the timer.
    AwaitNewestCounts();
    countsTimer_->start(CountsInterval);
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
    // The outer size is fixed, so the client area is what the frame leaves.
    const QSize frame = frameGeometry().size() - size();
    resize(OuterSize - frame);
    const QRect screenRect = screen()->geometry();
    move(screenRect.center() - QPoint(OuterSize.width() / 2, OuterSize.height() / 2));
}
