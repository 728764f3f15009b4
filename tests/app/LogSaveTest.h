// What the tests of Save Log As save and save over: a full log, files, and on POSIX what is no
// file, another user's file, and a small file system to fill.
#pragma once

#include "AppTest.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <deque>
#include <initializer_list>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#endif

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The names in `folder`, whatever they are.
inline QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                  QDir::NoDotAndDotDot);
}

// The log's lines, each of its own second, as many as the log keeps.
inline std::deque<TLogLine> FullLog() {
    std::deque<TLogLine> lines;
    for (int i = 0; i < 100000; ++i)
        lines.push_back({"Mismatch, 13 <> 12", Known + i});
    return lines;
}

// A text file's bytes: each line ended as the system's text files end them, CR LF on Windows.
inline QByteArray TextFile(std::initializer_list<const char*> lines) {
#ifdef _WIN32
    const QByteArray end("\r\n");
#else
    const QByteArray end("\n");
#endif
    QByteArray bytes;
    for (const char* line : lines)
        bytes += line + end;
    return bytes;
}

inline qsizetype LinesIn(const QString& path) {
    return FileBytes(path).count('\n');
}

#ifdef _WIN32
inline bool MakeSpecialFiles(const QString&) {
    return true;
}
#else
// What is no file, in `folder`: a named pipe "fifo", a link to it "link", a socket "socket", and
// where root makes it, a device "null" with /dev/null's numbers.
inline bool MakeSpecialFiles(const QString& folder) {
    const QByteArray fifo = QFile::encodeName(QDir(folder).filePath("fifo"));
    const QByteArray link = QFile::encodeName(QDir(folder).filePath("link"));
    const QByteArray null = QFile::encodeName(QDir(folder).filePath("null"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(QDir(folder).filePath("socket")).constData(),
             sizeof address.sun_path);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(listener);
    return bound && mkfifo(fifo.constData(), 0666) == 0 &&
           symlink(fifo.constData(), link.constData()) == 0 &&
           (geteuid() != 0 || mknod(null.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0);
}

// Another user's file, "kept", which every user may write, in a folder where every user may make
// files and replace them (no sticky bit, as /tmp has: there only a file's owner may replace it).
// Only root may make it.
class AnotherUsersFile {
public:
    static constexpr uid_t kOwner = 65533;
    static constexpr gid_t kGroup = 65533;
    // The user who saves over it where root does not.
    static constexpr uid_t kSaver = 65534;

    AnotherUsersFile() {
        const QByteArray path = QFile::encodeName(Path());
        made_ = geteuid() == 0 && chmod(QFile::encodeName(folder_.path()).constData(), 0777) == 0 &&
                WriteFile(Path(), "kept") && chown(path.constData(), kOwner, kGroup) == 0 &&
                chmod(path.constData(), 0646) == 0;
    }

    bool Made() const { return made_; }
    QString Folder() const { return folder_.path(); }
    QString Path() const { return folder_.filePath(QStringLiteral("night.txt")); }

    // Whether the file there has the owner, group and permissions this one was made with.
    bool KeepsItsOwner() const {
        struct stat there {};
        return stat(QFile::encodeName(Path()).constData(), &there) == 0 && there.st_uid == kOwner &&
               there.st_gid == kGroup && (there.st_mode & 07777) == 0646;
    }

private:
    QTemporaryDir folder_;
    bool made_ = false;
};

// The process acts as `user` while it lives (glibc changes every thread's, Qt's too); 0 is root,
// which it stays.
class SavingUser {
public:
    explicit SavingUser(uid_t user) : user_(user) {
        if (user_ != 0 && seteuid(user_) != 0)
            user_ = 0;
    }
    ~SavingUser() {
        if (user_ != 0 && seteuid(0) != 0)
            std::abort();
    }
    SavingUser(const SavingUser&) = delete;
    SavingUser& operator=(const SavingUser&) = delete;

private:
    uid_t user_;
};

// Gives the test a mount namespace of its own, where it may mount a small file system and leave
// none behind, where it may (as root). Call it first in main(), before Qt starts a thread: a
// namespace is the calling thread's, and that of the threads it starts from then on.
inline bool& OwnMounts() {
    static bool own = false;
    return own;
}
inline void TakeOwnMounts() {
    OwnMounts() = unshare(CLONE_NEWNS) == 0 &&
                  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A file system of 64 KiB, mounted while it lives where the test has a mount namespace of its
// own.
class SmallFileSystem {
public:
    SmallFileSystem() {
        mounted_ = OwnMounts() && mount("tmpfs", QFile::encodeName(folder_.path()).constData(),
                                        "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_)
            umount(QFile::encodeName(folder_.path()).constData());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    QString FilePath(const QString& name) const { return folder_.filePath(name); }

private:
    QTemporaryDir folder_;
    bool mounted_ = false;
};
#endif
