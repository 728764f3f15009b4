// The look at one process for the port, through /proc/PID/fdinfo and its sockets' files in
// flight: by identity, never through a descriptor's path or its name.
#include "ProcessLook.h"

#include <linux/kcmp.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

Dir OpenDir(int parent, const std::string& name) {
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr && fd >= 0)
        close(fd);
    return {dir, &closedir};
}

bool IsNumber(const char* name) {
    return name[0] >= '0' && name[0] <= '9';
}

// A small file of /proc, whole; empty with errno set where it cannot be read.
std::string ReadSmall(int dir, const std::string& name) {
    const int file = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return {};
    char text[1024];
    const ssize_t n = read(file, text, sizeof text);
    const int error = errno;
    close(file);
    errno = error;
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// The number after `key` in /proc text, or `otherwise` where the key is absent.
long long Field(const std::string& text, const char* key, long long otherwise = -1) {
    const auto at = text.find(key);
    return at == std::string::npos ? otherwise : std::atoll(text.c_str() + at + std::strlen(key));
}

// The device number as /proc/PID/stat gives a controlling terminal (the kernel's new encoding).
long long StatEncoding(dev_t device) {
    const unsigned long long major = ::major(device);
    const unsigned long long minor = ::minor(device);
    return static_cast<long long>((minor & 0xff) | (major << 8) | ((minor & ~0xffULL) << 12));
}

// One process's look, with what it shares between the tables of its threads.
class Look {
public:
    Look(pid_t pid, const PortIdentity& port, MountTable& mounts, const LookBudget& budget)
        : pid_(pid), port_(port), mounts_(mounts), budget_(budget) {}

    // Looks through the table of thread `task`, whose directory under /proc is `dir`; false once
    // the budget is spent.
    bool Table(int proc, const std::string& dir, pid_t task, ProcessSeen& seen) {
        const Dir infos = OpenDir(proc, dir + "/fdinfo");
        if (!infos) {
            if (errno == EACCES || errno == EPERM)
                seen.outcome = ProcessSeen::Outcome::Hidden;
            return true;
        }
        while (const dirent* entry = readdir(infos.get())) {
            if (!IsNumber(entry->d_name))
                continue;
            if ((budget_.progress->fetch_add(1) & 31) == 0 && LookClock::now() > budget_.until) {
                seen.outcome = ProcessSeen::Outcome::OutOfTime;
                return false;
            }
            const std::string info = ReadSmall(dirfd(infos.get()), entry->d_name);
            if (info.empty()) {
                if (errno == EACCES || errno == EPERM) {
                    seen.outcome = ProcessSeen::Outcome::Hidden;
                    return true;
                }
                continue;
            }
            const int fd = std::atoi(entry->d_name);
            if (const long long inFlight = Field(info, "scm_fds:", 0); inFlight > 0) {
                seen.inFlight = InFlightHolds(pid_, fd, static_cast<int>(inFlight), port_,
                                              seen.unseenInFlight) ||
                                seen.inFlight;
            } else if (const long long index = Field(info, "tty-index:"); index >= 0) {
                seen.master =
                    seen.master || (index == port_.ptyIndex &&
                                    MasterOfPort(static_cast<int>(Field(info, "mnt_id:"))));
            } else if (Holds(info, proc, dir + "/fd/" + entry->d_name)) {
                seen.terminal.push_back({task, fd});
            }
        }
        return true;
    }

private:
    // Whether the descriptor whose fdinfo is `info` is the port: its mount and inode, and for a
    // terminal that is no pseudo-terminal (which any node of its number opens) the device of a
    // node on a file system that answers from memory.
    bool Holds(const std::string& info, int proc, const std::string& link) {
        const int mountId = static_cast<int>(Field(info, "mnt_id:"));
        const auto inode = static_cast<ino_t>(Field(info, "ino:", 0));
        const std::optional<MountTable::Mount> mount = mounts_.Find(mountId, pid_);
        if (mount && mount->device == port_.fileSystem && inode == port_.inode)
            return true;
        // A pseudo-terminal opens only through a node of its own devpts instance, and devtmpfs
        // holds one node for each device: another node of the port's own is another device.
        if (mount ? port_.ptyIndex >= 0 || !mount->local ||
                        (mount->devtmpfs && mount->device == port_.fileSystem)
                  : inode != port_.inode)
            return false;
        const auto key = std::make_pair(mountId, inode);
        if (const auto known = stats_.find(key); known != stats_.end())
            return known->second;
        struct statx file {};
        const bool holds = statx(proc, link.c_str(), AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT,
                                 STATX_TYPE | STATX_INO, &file) == 0 &&
                           Matches(StatOf(file), port_);
        stats_.emplace(key, holds);
        return holds;
    }

    static struct stat StatOf(const struct statx& file) {
        struct stat st {};
        st.st_mode = file.stx_mode;
        st.st_ino = file.stx_ino;
        st.st_dev = makedev(file.stx_dev_major, file.stx_dev_minor);
        st.st_rdev = makedev(file.stx_rdev_major, file.stx_rdev_minor);
        return st;
    }

    // Whether a master of the port's number is the port's own: of the same devpts instance, the
    // one whose multiplexer it was opened by, or the instance at pts beside /dev/ptmx.
    bool MasterOfPort(int mountId) {
        const std::optional<MountTable::Mount> mount = mounts_.Find(mountId, pid_);
        if (!mount)
            return true;
        if (mount->devpts)
            return mount->device == port_.fileSystem;
        const std::optional<dev_t> beside = mounts_.DevptsAt(mount->list, mount->point + "/pts");
        return !beside || *beside == port_.fileSystem;
    }

    pid_t pid_;
    const PortIdentity& port_;
    MountTable& mounts_;
    const LookBudget& budget_;
    std::map<std::pair<int, ino_t>, bool> stats_;
};

// Whether thread `tid` of process `pid` has a descriptor table of its own (unshare(CLONE_FILES)).
// Where the kernel cannot tell, the table is looked through all the same.
bool OwnTable(pid_t pid, pid_t tid) {
    return syscall(SYS_kcmp, pid, tid, KCMP_FILES, 0, 0) != 0;
}

} // namespace

ProcessSeen LookAtProcess(pid_t pid, const PortIdentity& port, MountTable& mounts,
                          const LookBudget& budget) {
    ProcessSeen seen;
    seen.process = {pid, CommandName(pid)};
    const Dir proc = OpenDir(AT_FDCWD, "/proc");
    if (!proc)
        return seen;
    const std::string dir = std::to_string(pid);
    // Only where some session has the port as its controlling terminal: /proc/PID/stat waits for
    // a process stuck in exec().
    if (port.controlling) {
        const std::string stat = ReadSmall(dirfd(proc.get()), dir + "/stat");
        const auto end = stat.rfind(')');
        char state = 0;
        long long parent = 0;
        long long group = 0;
        long long session = 0;
        long long terminal = 0;
        if (end != std::string::npos &&
            std::sscanf(stat.c_str() + end + 1, " %c %lld %lld %lld %lld", &state, &parent, &group,
                        &session, &terminal) == 5) {
            seen.controlling = terminal == StatEncoding(port.device);
            seen.leader = session == pid;
        }
    }
    Look look(pid, port, mounts, budget);
    if (!look.Table(dirfd(proc.get()), dir, pid, seen))
        return seen;
    // /proc/PID/fdinfo shows only the first thread's table, and a thread may have one of its
    // own. The task directory links each thread, so the one look at its size passes over a
    // process with a single thread, the most of them, without listing its threads.
    struct stat tasks {};
    if (seen.outcome == ProcessSeen::Outcome::Seen &&
        fstatat(dirfd(proc.get()), (dir + "/task").c_str(), &tasks, 0) == 0 && tasks.st_nlink > 3) {
        const Dir list = OpenDir(dirfd(proc.get()), dir + "/task");
        while (const dirent* task = list ? readdir(list.get()) : nullptr) {
            const pid_t tid = std::atoi(task->d_name);
            if (IsNumber(task->d_name) && tid != pid && OwnTable(pid, tid) &&
                !look.Table(dirfd(proc.get()), dir + "/task/" + task->d_name, tid, seen))
                return seen;
        }
    }
    if (seen.outcome == ProcessSeen::Outcome::Hidden) {
        const std::string status = ReadSmall(dirfd(proc.get()), dir + "/status");
        seen.sameUser = Field(status, "Uid:") == static_cast<long long>(getuid());
    }
    return seen;
}

bool SameFile(const Descriptor& a, const Descriptor& b) {
    return syscall(SYS_kcmp, a.task, b.task, KCMP_FILE, a.fd, b.fd) == 0;
}

std::string CommandName(pid_t pid) {
    std::string name = ReadSmall(AT_FDCWD, "/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}
