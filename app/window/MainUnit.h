// The tool's one window, TMainForm: its settings, commands, counters and log, and their handlers.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TAdapterWatch;
class TLogFeed;
class TPortOpening;
class TRunFigures;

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
    // The open that Start waits for, while it does: Stop, Esc and closing the window give it up.
    TPortOpening* opening_ = nullptr;
    // Brings the workers' queued lines into the log.
    std::unique_ptr<TLogFeed> feed_;
    // Shows the newest totals once a display interval has passed since the last.
    QTimer* countsTimer_;
    // What the counters show on hover.
    TRunFigures* figures_;
    // Says where the run's adapter is back, once its port has gone away.
    TAdapterWatch* adapterWatch_;
};
