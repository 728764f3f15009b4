// The look for other holders of a terminal, through /proc.
#include "PortHolders.h"

#include <linux/kcmp.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

// The directory `name` under the directory `parent`, read through its descriptor.
Dir OpenDir(int parent, const char* name) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr && fd >= 0)
        close(fd);
    return {dir, &closedir};
}

bool IsNumber(const char* name) {
    return name[0] >= '0' && name[0] <= '9';
}

// The multiplexer under both its names: each descriptor of it is a pseudo-terminal's master.
bool IsMultiplexer(const char* target, ssize_t length) {
    const auto is = [target, length](const char* name) {
        return static_cast<std::size_t>(length) == std::strlen(name) &&
               std::memcmp(target, name, static_cast<std::size_t>(length)) == 0;
    };
    return is("/dev/ptmx") || is("/dev/pts/ptmx");
}

// The pseudo-terminal whose master the descriptor `fd` of the table `fdinfo` is, or -1.
int TtyIndex(int fdinfo, const char* fd) {
    const int file = openat(fdinfo, fd, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return -1;
    char text[512];
    const ssize_t n = read(file, text, sizeof text - 1);
    close(file);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char* field = std::strstr(text, "tty-index:");
    return field != nullptr ? std::atoi(field + std::strlen("tty-index:")) : -1;
}

ProcessName NameOf(int proc, const char* pid) {
    ProcessName process{static_cast<pid_t>(std::atoi(pid)), {}};
    const int file = openat(proc, (std::string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return process;
    char name[64];
    const ssize_t n = read(file, name, sizeof name);
    close(file);
    if (n > 0)
        process.name.assign(name, static_cast<std::size_t>(name[n - 1] == '\n' ? n - 1 : n));
    return process;
}

// A descriptor of the terminal: the thread whose table holds it, and its number there.
struct Descriptor {
    pid_t task;
    int fd;
};

// What one process holds of the terminal.
struct Held {
    std::vector<Descriptor> terminal;
    bool master = false;
};

// Looks through the descriptor table of thread `task`, whose directory is `dir` under /proc
// (`proc`): PID for the first thread, PID/task/TID for the others.
void LookThroughTable(int proc, const std::string& dir, pid_t task, const std::string& kernelPath,
                      int ptyIndex, Held& held) {
    const Dir fds = OpenDir(proc, (dir + "/fd").c_str());
    if (!fds)
        return;
    // Long enough to tell the terminal's name and the multiplexer's from all longer ones.
    std::vector<char> target(std::max<std::size_t>(kernelPath.size(), 13) + 1);
    Dir fdinfo{nullptr, &closedir};
    while (const dirent* fd = readdir(fds.get())) {
        if (!IsNumber(fd->d_name))
            continue;
        const ssize_t n = readlinkat(dirfd(fds.get()), fd->d_name, target.data(), target.size());
        // The table may be listed where its links may not be read (a process that this user
        // may not inspect lists its descriptors all the same): one refusal stands for all.
        if (n < 0 && (errno == EACCES || errno == EPERM))
            return;
        if (n <= 0 || static_cast<std::size_t>(n) == target.size())
            continue;
        if (static_cast<std::size_t>(n) == kernelPath.size() &&
            std::memcmp(target.data(), kernelPath.data(), kernelPath.size()) == 0) {
            held.terminal.push_back({task, std::atoi(fd->d_name)});
        } else if (ptyIndex >= 0 && !held.master && IsMultiplexer(target.data(), n)) {
            if (!fdinfo)
                fdinfo = OpenDir(proc, (dir + "/fdinfo").c_str());
            held.master = fdinfo && TtyIndex(dirfd(fdinfo.get()), fd->d_name) == ptyIndex;
        }
    }
}

// Whether thread `tid` of process `pid` has a descriptor table of its own (unshare(CLONE_FILES)).
// Where the kernel cannot tell, the table is looked through all the same.
bool OwnTable(pid_t pid, pid_t tid) {
    return syscall(SYS_kcmp, pid, tid, KCMP_FILES, 0, 0) != 0;
}

// Whether two descriptors are one open file, the one inherited from the other.
bool SameFile(const Descriptor& a, const Descriptor& b) {
    return syscall(SYS_kcmp, a.task, b.task, KCMP_FILE, a.fd, b.fd) == 0;
}

// A process that the far end started inherits the far end's own descriptor of the terminal
// (socat's EXEC child does), without using it: that one is the far end's, not another holder's.
bool OnlyInherited(const Held& held, const std::vector<Descriptor>& farEnds) {
    for (const Descriptor& mine : held.terminal) {
        const bool inherited = std::any_of(farEnds.begin(), farEnds.end(), [&](const auto& theirs) {
            return SameFile(mine, theirs);
        });
        if (!inherited)
            return false;
    }
    return true;
}

} // namespace

PortHolders LookForHolders(const std::string& kernelPath, int ptyIndex) {
    PortHolders found;
    const Dir proc = OpenDir(AT_FDCWD, "/proc");
    if (!proc)
        return found;
    const pid_t self = getpid();
    // For a pseudo-terminal, whether a process holds the terminal may depend on the far end's
    // descriptors, which a later process may hold: the verdict waits for the whole look.
    std::vector<std::pair<pid_t, Held>> candidates;
    std::vector<Descriptor> farEnds;
    while (const dirent* process = readdir(proc.get())) {
        if (!IsNumber(process->d_name))
            continue;
        const pid_t pid = std::atoi(process->d_name);
        if (pid == self)
            continue;
        const std::string dir = process->d_name;
        Held held;
        LookThroughTable(dirfd(proc.get()), dir, pid, kernelPath, ptyIndex, held);
        // /proc/PID/fd shows only the first thread's table, and a thread may have one of its
        // own. The task directory links each thread, so the one look at its size passes over
        // a process with a single thread, the most of them, without listing its threads.
        struct stat taskDir {};
        if (fstatat(dirfd(proc.get()), (dir + "/task").c_str(), &taskDir, 0) == 0 &&
            taskDir.st_nlink > 3) {
            const Dir tasks = OpenDir(dirfd(proc.get()), (dir + "/task").c_str());
            while (const dirent* task = tasks ? readdir(tasks.get()) : nullptr) {
                const pid_t tid = std::atoi(task->d_name);
                if (IsNumber(task->d_name) && tid != pid && OwnTable(pid, tid))
                    LookThroughTable(dirfd(proc.get()), dir + "/task/" + task->d_name, tid,
                                     kernelPath, ptyIndex, held);
            }
        }
        if (held.master) {
            if (!found.farEnd)
                found.farEnd = NameOf(dirfd(proc.get()), process->d_name);
            farEnds.insert(farEnds.end(), held.terminal.begin(), held.terminal.end());
        } else if (!held.terminal.empty()) {
            if (ptyIndex < 0) {
                found.holder = NameOf(dirfd(proc.get()), process->d_name);
                return found;
            }
            candidates.emplace_back(pid, std::move(held));
        }
    }
    for (const auto& [pid, held] : candidates) {
        if (!OnlyInherited(held, farEnds)) {
            found.holder = NameOf(dirfd(proc.get()), std::to_string(pid).c_str());
            break;
        }
    }
    return found;
}
