// "Save Log As…": the menu entry, the file dialog, and writing the log with its times off the
// window's thread.
#include "LogSave.h"

#include "Application.h"
#include "LineTimes.h"
#include "LogFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QString kJobName = QStringLiteral("LogSave");
// Lines formatted and written at a time: the note's steps, and what the save holds as bytes.
constexpr std::size_t kLinesAtATime = 4096;
// How often the window looks at the save's progress and end.
constexpr std::chrono::milliseconds kPollInterval{20};
constexpr int kNoteMargin = 2;

// The log's lines as they stand: read on the window's thread, which alone may read the log.
struct TLogCopy {
    std::vector<QString> lines;
    std::vector<TLineTime> times;
};

TLogCopy CopyOf(const QTextDocument& log) {
    TLogCopy copy;
    copy.lines.reserve(log.blockCount());
    copy.times.reserve(log.blockCount());
    for (QTextBlock block = log.begin(); block.isValid(); block = block.next()) {
        // The empty block after the last line break is no line.
        if (block == log.lastBlock() && block.length() == 1)
            break;
        copy.lines.push_back(block.text());
        copy.times.push_back(LineTimeOf(block));
    }
    return copy;
}

// Lines [first, end) of `copy` as the file has them.
QByteArray FileText(const TLogCopy& copy, std::size_t first, std::size_t end) {
    QString text;
    // A flood logs many lines in one second.
    TLineTime last = kNoLineTime;
    QString lastTime;
    for (std::size_t i = first; i < end; ++i) {
        const TLineTime at = copy.times[i];
        if (at != kNoLineTime) {
            if (at != last)
                lastTime = IsoTime(at);
            last = at;
            text += lastTime;
            if (!copy.lines[i].isEmpty())
                text += QLatin1Char(' ');
        }
        // A line break the user typed inside a line (Shift+Enter) is a line break in the file.
        text += QString(copy.lines[i]).replace(QChar::LineSeparator, QLatin1Char('\n'));
        text += QLatin1Char('\n');
    }
    return text.toUtf8();
}

// One save, from the copy of the log to the error box. A child of the log: a log destroyed during
// the save waits for the writing to end.
class TSaveJob : public QObject {
public:
    TSaveJob(QPlainTextEdit& log, const QString& path, TSaveDone done,
             std::chrono::milliseconds noteAfter)
        : QObject(&log), log_(log), path_(path), done_(std::move(done)),
          copy_(CopyOf(*log.document())) {
        setObjectName(kJobName);
        QTimer::singleShot(noteAfter, this, &TSaveJob::ShowNote);
        // The window looks for the end, rather than the writing thread posting it: what the thread
        // leaves passes through these atomics alone.
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, &TSaveJob::Poll);
        poll->start(kPollInterval);
        worker_ = std::thread([this] { Write(); });
    }
    ~TSaveJob() override {
        if (worker_.joinable())
            worker_.join();
        delete note_;
    }
    TSaveJob(const TSaveJob&) = delete;
    TSaveJob& operator=(const TSaveJob&) = delete;

private:
    void Write() {
        TLogFile file(path_);
        bool written = file.Open();
        for (std::size_t first = 0; written && first < copy_.lines.size(); first += kLinesAtATime) {
            const std::size_t end = std::min(first + kLinesAtATime, copy_.lines.size());
            written = file.Write(FileText(copy_, first, end));
            lines_ = end;
        }
        if (!written || !file.Commit())
            error_ = file.Error();
        ended_.store(true, std::memory_order_release);
    }

    void Poll() {
        if (note_)
            UpdateNote();
        if (!ended_.load(std::memory_order_acquire) || finished_)
            return;
        finished_ = true;
        worker_.join();
        delete note_;
        if (!error_.isEmpty())
            QMessageBox::critical(log_.window(), TApplication::Instance()->Title(),
                                  QStringLiteral("The log was not saved to %1: %2")
                                      .arg(QDir::toNativeSeparators(path_), WithFullStop(error_)));
        if (done_)
            done_(error_.isEmpty());
        deleteLater();
    }

    // In the window, over the foot of the log: a window of its own would take the keyboard on
    // some desktops, and Esc with it.
    void ShowNote() {
        if (finished_)
            return;
        note_ = new QLabel(&log_);
        note_->setObjectName(QStringLiteral("LogSaveNote"));
        note_->setAutoFillBackground(true);
        note_->setBackgroundRole(QPalette::ToolTipBase);
        note_->setForegroundRole(QPalette::ToolTipText);
        note_->setMargin(kNoteMargin);
        UpdateNote();
        note_->show();
    }

    void UpdateNote() {
        const std::size_t total = copy_.lines.size();
        const std::size_t percent = total == 0 ? 0 : lines_ * 100 / total;
        const QString start = QStringLiteral("Saving the log to ");
        const QString end = QStringLiteral("\u2026 %1%").arg(percent);
        const QRect area = log_.viewport()->geometry();
        const QFontMetrics metrics = note_->fontMetrics();
        const int room = area.width() - 2 * kNoteMargin - metrics.horizontalAdvance(start + end);
        note_->setText(start +
                       metrics.elidedText(QDir::toNativeSeparators(path_), Qt::ElideMiddle, room) +
                       end);
        const int height = note_->sizeHint().height();
        note_->setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
    }

    QPlainTextEdit& log_;
    const QString path_;
    const TSaveDone done_;
    const TLogCopy copy_;
    // Lines written so far, and the end with its error, from the writing thread.
    std::atomic<std::size_t> lines_{0};
    std::atomic<bool> ended_{false};
    QString error_;
    QPointer<QLabel> note_;
    bool finished_ = false;
    std::thread worker_;
};

QString SuggestedPath() {
    const QString name =
        QStringLiteral("BremTest log %1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HHmm")));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(name);
}

void SaveLogAs(QPlainTextEdit& log) {
    const QString path =
        QFileDialog::getSaveFileName(log.window(), QStringLiteral("Save Log As"), SuggestedPath(),
                                     QStringLiteral("Text files (*.txt);;All files (*)"));
    if (!path.isEmpty())
        SaveLogTo(log, path);
}

} // namespace

void OfferSaveLog(QPlainTextEdit& log) {
    log.setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(&log, &QWidget::customContextMenuRequested, &log, [&log](const QPoint& at) {
        const std::unique_ptr<QMenu> menu(log.createStandardContextMenu(at));
        menu->addSeparator();
        QAction* save = menu->addAction(QStringLiteral("Save Log As\u2026"));
        save->setEnabled(log.findChild<QObject*>(kJobName, Qt::FindDirectChildrenOnly) == nullptr);
        QObject::connect(save, &QAction::triggered, &log, [&log] { SaveLogAs(log); });
        menu->exec(log.viewport()->mapToGlobal(at));
    });
}

void SaveLogTo(QPlainTextEdit& log, const QString& path, TSaveDone done,
               std::chrono::milliseconds noteAfter) {
    new TSaveJob(log, path, std::move(done), noteAfter);
}
