// TMainForm: the window's components, Start and Stop, and the handlers of its events.
#include "MainUnit.h"

#include "Application.h"
#include "BoundedLog.h"
#include "ComThreads.h"
#include "Conversions.h"
#include "FieldText.h"
#include "FormLayout.h"
#include "LineTimes.h"
#include "LogRelay.h"
#include "LogSave.h"
#include "PortCompleter.h"
#include "RegionalSettings.h"
#include "SerBlocking.h"
#include "TestEnd.h"
#include "TestFigures.h"
#include "TestState.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>

namespace {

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

TMainForm::TMainForm() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("BremTest"));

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

    LayOutWindow(*this, *Panel1, *LogMemo);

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
    return TextHeightOf(*this);
}

void TMainForm::StartButtonClick() {
    if (ComHandle != INVALID_HANDLE_VALUE || closing_)
        return;
    const TPortField port = ReadPortField(PortEdit->text().toStdString(), DevicePathPorts);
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
    FitOuterSize(*this);
}
