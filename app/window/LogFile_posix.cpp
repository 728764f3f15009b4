// The saved log's file on POSIX: what stat says is there, its owner, and fsync.
#include "LogFile.h"

#include <QFile>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// "alice (group staff)", or the numbers where the system names no one.
QString Who(uid_t uid, gid_t gid) {
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* userFound = nullptr;
    group grp{};
    group* groupFound = nullptr;
    getpwuid_r(uid, &user, buffer.data(), buffer.size() / 2, &userFound);
    getgrgid_r(gid, &grp, buffer.data() + buffer.size() / 2, buffer.size() / 2, &groupFound);
    return QStringLiteral("%1 (group %2)")
        .arg(userFound ? QString::fromLocal8Bit(user.pw_name) : QString::number(uid),
             groupFound ? QString::fromLocal8Bit(grp.gr_name) : QString::number(gid));
}

} // namespace

QString NoFileToReplace(const QString& path) {
    // Through a symbolic link, as the save writes through it.
    struct stat there {};
    if (stat(QFile::encodeName(path).constData(), &there) != 0 || S_ISREG(there.st_mode))
        return {};
    // Renaming over a named pipe or a device node would delete it, and root may do so in /dev.
    if (S_ISDIR(there.st_mode))
        return QStringLiteral("it is a folder, not a file");
    if (S_ISFIFO(there.st_mode))
        return QStringLiteral("it is a named pipe (FIFO), not a file");
    if (S_ISCHR(there.st_mode) || S_ISBLK(there.st_mode))
        return QStringLiteral("it is a device, not a file");
    if (S_ISSOCK(there.st_mode))
        return QStringLiteral("it is a socket, not a file");
    return QStringLiteral("it is no file");
}

QString KeepOwner(const QString& path, QSaveFile& file) {
    struct stat old {};
    struct stat made {};
    if (stat(QFile::encodeName(path).constData(), &old) != 0 || fstat(file.handle(), &made) != 0)
        return {};
    if ((made.st_uid == old.st_uid && made.st_gid == old.st_gid) ||
        fchown(file.handle(), old.st_uid, old.st_gid) == 0)
        return {};
    return QStringLiteral("it belongs to %1, and the file saved in its place would belong to %2. "
                          "Save it under another name")
        .arg(Who(old.st_uid, old.st_gid), Who(made.st_uid, made.st_gid));
}

QString SyncError(QSaveFile& file) {
    // A file system may take the bytes and find no room for them only as they go to the disk.
    return fsync(file.handle()) == 0 ? QString() : qt_error_string(errno);
}
