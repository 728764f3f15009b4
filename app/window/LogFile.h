// The file a saved log is written to: whole, in place of what its path names, as a text editor
// saves, or not at all, with the reason why.
#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

class TLogFile {
public:
    explicit TLogFile(const QString& path) : path_(path), file_(path) {}

    // Opens a new file beside what `path` names, in text mode (the platform's line breaks). Only
    // a file is replaced: a folder, a named pipe, a device or a socket is refused. A file that
    // belongs to another user keeps its owner and group, or is refused where it cannot.
    bool Open();
    // Writes all of `bytes`, or fails with the system's reason ("No space left on device").
    bool Write(const QByteArray& bytes);
    // Puts the new file in the old one's place, once it is on the disk.
    bool Commit();
    // Why the last call failed.
    const QString& Error() const { return error_; }

private:
    bool Fail(const QString& error);

    QString path_;
    QSaveFile file_;
    QString error_;
};

// Each system's part, one file for each.
// Why a saved log may not take the place of what `path` names: it is no file to replace. Empty
// where it may, and where nothing is there yet.
QString NoFileToReplace(const QString& path);
// Gives `file`, opened to replace `path`, the owner and group of the file there; why it cannot
// (only root may give a file away), or empty.
QString KeepOwner(const QString& path, QSaveFile& file);
// Why what was written to `file` may not be on the disk (a full disk may say so only now), or
// empty.
QString SyncError(QSaveFile& file);
