// The saved log's file on QSaveFile, which reports neither a short write nor why a write failed
// once it commits: each write here is checked as it is made.
#include "LogFile.h"

bool TLogFile::Fail(const QString& error) {
    error_ = error;
    if (file_.isOpen())
        file_.cancelWriting();
    return false;
}

bool TLogFile::Open() {
    const QString refusal = NoFileToReplace(path_);
    if (!refusal.isEmpty())
        return Fail(refusal);
    // Unbuffered: a failure is seen by the write that meets it, with the system's reason.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered))
        return Fail(file_.errorString());
    const QString owner = KeepOwner(path_, file_);
    return owner.isEmpty() || Fail(owner);
}

bool TLogFile::Write(const QByteArray& bytes) {
    // A write may take only part, up to what the disk still holds; the next one says why not all.
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 now = file_.write(bytes.constData() + done, bytes.size() - done);
        if (now <= 0)
            return Fail(file_.errorString());
        done += now;
    }
    return true;
}

bool TLogFile::Commit() {
    const QString unsynced = SyncError(file_);
    if (!unsynced.isEmpty())
        return Fail(unsynced);
    return file_.commit() || Fail(file_.errorString());
}
