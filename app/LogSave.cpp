// "Save Log As…": the menu entry, the file dialog, and writing the log with its times.
#include "LogSave.h"

#include "Application.h"
#include "LineTimes.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>

namespace {

QString SuggestedPath() {
    const QString name =
        QStringLiteral("BremTest log %1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HHmm")));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(name);
}

// Why `log` could not be written to `path`, or an empty string.
QString WriteLog(const QTextDocument& log, const QString& path) {
    QString text;
    for (QTextBlock block = log.begin(); block.isValid(); block = block.next()) {
        // The empty block after the last line break is no line.
        if (block == log.lastBlock() && block.length() == 1)
            break;
        const TLineTime at = LineTimeOf(block);
        // A line break the user typed inside a line (Shift+Enter) is a line break in the file.
        const QString line = block.text().replace(QChar::LineSeparator, QLatin1Char('\n'));
        if (at != kNoLineTime) {
            text += IsoTime(at);
            if (!line.isEmpty())
                text += QLatin1Char(' ');
        }
        text += line;
        text += QLatin1Char('\n');
    }
    // Text mode: the file has the platform's line breaks.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return file.errorString();
    file.write(text.toUtf8());
    if (!file.commit())
        return file.errorString();
    return {};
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
        QObject::connect(menu->addAction(QStringLiteral("Save Log As\u2026")), &QAction::triggered,
                         &log, [&log] { SaveLogAs(log); });
        menu->exec(log.viewport()->mapToGlobal(at));
    });
}

bool SaveLogTo(QPlainTextEdit& log, const QString& path) {
    const QString error = WriteLog(*log.document(), path);
    if (error.isEmpty())
        return true;
    QMessageBox::critical(log.window(), TApplication::Instance()->Title(),
                          QStringLiteral("The log was not saved to %1: %2")
                              .arg(QDir::toNativeSeparators(path), WithFullStop(error)));
    return false;
}
