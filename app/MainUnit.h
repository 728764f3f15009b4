// The tool's one window: the test settings, the two commands, the byte
// counters and the log.
#pragma once

#include "LogLine.h"
#include "SerBlocking.h"

#include <QRect>
#include <QString>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class QLabel;
class QMargins;
class QTimer;
class TReadThread;
class TTestFigures;
class TWriteThread;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// What the COM field names: a port number, or a device (then `number` is 0).
struct TPortField {
    std::int32_t number;
    std::string device;
};

// Reads the COM field: a device path where ports have them (text beginning with "/"), else a
// number; a number that does not convert throws EConvertError.
TPortField ReadPortField(const std::string& text, bool devicePaths = DevicePathPorts);

struct TTestEnd;

// Ends the running test, if any: ends the writer, lets the reader take what is still on its way
// back, closes the port (which releases a read or write still in progress), then ends and waits
// for the reader and then the writer. Gives what it learnt of the test.
TTestEnd EndTest();

// a * b / c rounded to the nearest integer, halves away from zero, the way the
// layout scales for other font sizes.
int MulDiv(int a, int b, int c);

// Appends each line on a line of its own: after a log that is empty or ends
// with a line break, the line and a break; otherwise a break and the line (so
// text the user typed stays on its own line). `leftOut` lines that never reached
// the log belong just before lines[gapAt]. The log keeps its first kLogHeadLines
// lines and its newest kLogTailLines, with one line between them that counts the
// lines left out. Each line keeps its time, if it has one. Moves the caret to the end and
// scrolls it into view.
void AppendToLog(QPlainTextEdit& log, const std::deque<TLogLine>& lines, std::int64_t leftOut = 0,
                 std::size_t gapAt = 0);

class TMainForm : public QWidget {
public:
    TMainForm();
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // The components, in the order the window declares them.
    QWidget* Panel1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLineEdit* PortEdit;
    QLineEdit* BaudEdit;
    QLineEdit* TimeoutEdit;
    QPushButton* StartButton;
    QPushButton* StopButton;
    QLabel* BytesWrittenLabel;
    QLabel* BytesReadLabel;
    QPlainTextEdit* LogMemo;

    // Start opens the port and launches both workers; Stop closes the port,
    // ends and waits for both. Each does nothing in the other's state.
    void StartButtonClick();
    void StopButtonClick();

    // The line height of the window's font, by which the layout scales; 13 at the design size.
    int TextHeight() const;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void WMComUpdate();
    void ShowCounts();
    void Log(const std::string& line);
    QRect Scaled(const QRect& designRect) const;
    // Sizes and places the client so that with `frame` around it the window has its outer size,
    // centred on the screen.
    void FitOuterSize(const QMargins& frame);

    std::string decimalSeparator_;
    bool placed_ = false;
    // Set once the window begins to close: Start does nothing from then on.
    bool closing_ = false;
    // Looks for the window manager's frame for a while after the first show (see showEvent).
    QTimer* frameWatch_;
    // Before then an update leaves queued lines to a later one (see WMComUpdate).
    std::chrono::steady_clock::time_point nextAppend_;
    // Shows the newest totals once a display interval has passed since the last.
    QTimer* countsTimer_;
    // What the counters show on hover.
    TTestFigures* figures_;
};

// The main window from its creation to its destruction; the workers post to it.
extern std::atomic<TMainForm*> MainForm;

// The workers of the running test, from Start until Stop destroys them.
extern std::unique_ptr<TReadThread> ReadThread;
extern std::unique_ptr<TWriteThread> WriteThread;
