// TMainForm: the window's components, Start and Stop, and the handlers of its events.
#include "MainUnit.h"

#include "AdapterWatch.h"
#include "Application.h"
#include "BoundedLog.h"
#include "Controls.h"
#include "FormLayout.h"
#include "HandOver.h"
#include "LineTimes.h"
#include "LogFeed.h"
#include "LogRelay.h"
#include "LogSave.h"
#include "PortCompleter.h"
#include "PortOpening.h"
#include "RegionalSettings.h"
#include "RunFigures.h"
#include "RunState.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <exception>

namespace {

// The counters change at most this often: ten times a second reads as a running number, and
// each display wakes the main thread and repaints both counters, whatever the line's speed.
constexpr std::chrono::milliseconds kCountsInterval{100};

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
    feed_ = std::make_unique<TLogFeed>(*LogMemo);

    LayOutWindow(*this, *Panel1, *LogMemo);

    setTabOrder(PortEdit, BaudEdit);
    setTabOrder(BaudEdit, TimeoutEdit);
    setTabOrder(TimeoutEdit, StartButton);
    setTabOrder(StartButton, StopButton);
    setTabOrder(StopButton, LogMemo);
    PortEdit->setFocus();

    connect(StartButton, &QPushButton::clicked, this,
            [this] { Guarded(&TMainForm::StartButtonClick, this); });
    // While Start waits for the port to open, Stop (and Esc) gives that open up instead.
    connect(StopButton, &QPushButton::clicked, this, [this] {
        if (opening_ != nullptr)
            opening_->Cancel();
        else
            Guarded(&TMainForm::StopButtonClick, this);
    });

    countsTimer_ = new QTimer(this);
    countsTimer_->setSingleShot(true);
    connect(countsTimer_, &QTimer::timeout, this, &TMainForm::ShowCounts);
    figures_ = new TRunFigures(*BytesWrittenLabel, *BytesReadLabel, ReaderFiguresNow);
    adapterWatch_ = new TAdapterWatch(this);

    decimalSeparator_ = SystemDecimalSeparator();
    MainForm = this;
}

TMainForm::~TMainForm() {
    MainForm = nullptr;
    // Destroyed without being closed: no worker may outlive the window.
    EndRun();
    adapterWatch_->RunEnded();
    // Totals left for this window are no news for a later one, and must not keep it from hearing.
    TakeNewestCounts();
}

int TMainForm::TextHeight() const {
    return TextHeightOf(*this);
}

void TMainForm::StartButtonClick() {
    if (ComHandle != INVALID_HANDLE_VALUE || closing_ || opening_ != nullptr)
        return;
    const TRunSettings settings =
        ReadRunSettings(PortEdit->text().toStdString(), BaudEdit->text().toStdString(),
                        TimeoutEdit->text().toStdString(), decimalSeparator_);
    Log({});
    TPortOpening opening;
    opening_ = &opening;
    const TRunPort opened = OpenRunPort(settings, opening);
    opening_ = nullptr;
    for (const std::string& line : opened.Failure)
        Log(line);
    if (!opened.Failure.empty())
        return;
    // The counters are this run's from now on, blank until its first totals: totals that an
    // earlier run left for the window are no news (this Start may run inside that run's Stop).
    TakeNewestCounts();
    BytesWrittenLabel->clear();
    BytesReadLabel->clear();
    figures_->RunStarted();
    adapterWatch_->RunStarted(RunDevice(settings));
    for (const std::string& line : StartRun(settings, opened))
        Log(line);
}

void TMainForm::StopButtonClick() {
    if (ComHandle == INVALID_HANDLE_VALUE)
        return;
    // What the workers queued before the click goes before its line, and so cannot push it out.
    feed_->AppendQueued();
    Log("Stopping...");
    KeepLastLine(*LogMemo);
    // Handles only what is queued now, so it ends even while the workers post.
    // A Stop clicked meanwhile runs here, whole (and a Start clicked after it, whose run this
    // Stop then ends).
    QCoreApplication::processEvents();
    const TRunEnd end = StopRun();
    adapterWatch_->RunEnded();
    figures_->RunEnded(end);
    // Every line of the workers goes before "Done.", however many a flood has left queued.
    feed_->AppendQueued();
    for (const std::string& line : end.Lines())
        Log(line);
    ShowCounts();
    Log("Done.");
    // Only now, so that a Start clicked meanwhile begins its run after every line of this one.
    QCoreApplication::processEvents();
}

void TMainForm::Log(const std::string& line) {
    AppendToLog(*LogMemo, {{line, LineTimeNow()}});
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // No worker may outlive the window, and the port is released for others. A Start still
    // queued, which Stop would handle in the middle, would begin a run that outlives it; one
    // waiting for its port gives it up.
    closing_ = true;
    if (opening_ != nullptr)
        opening_->Cancel();
    StopButtonClick();
    QWidget::closeEvent(event);
}

bool TMainForm::event(QEvent* event) {
    MarkTakenOver(event);
    if (event->type() == WM_COMUPDATE) {
        WMComUpdate();
        return true;
    }
    if (event->type() == QEvent::LocaleChange)
        decimalSeparator_ = SystemDecimalSeparator();
    return QWidget::event(event);
}

void TMainForm::WMComUpdate() {
    feed_->Update();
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
