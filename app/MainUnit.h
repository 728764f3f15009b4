// The tool's one window, TMainForm: its settings, commands, counters and log, and their handlers.
#pragma once

#include <QWidget>

#include <chrono>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TTestFigures;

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

    // The line height of the window's font, by which the layout scales.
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

    std::string decimalSeparator_;
    bool placed_ = false;
    // Set once the window begins to close: Start does nothing from then on.
    bool closing_ = false;
    // Before then an update leaves queued lines to a later one (see WMComUpdate).
    std::chrono::steady_clock::time_point nextAppend_;
    // Shows the newest totals once a display interval has passed since the last.
    QTimer* countsTimer_;
    // What the counters show on hover.
    TTestFigures* figures_;
};
