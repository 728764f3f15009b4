// What only a copy of another process's socket, or a session of the tool's own, shows of a port:
// the files in flight between programs, and whether a session controls the terminal.
#include "ProcessLook.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

bool Matches(const struct stat& file, const PortIdentity& port) {
    return (file.st_dev == port.fileSystem && file.st_ino == port.inode) ||
           (port.ptyIndex < 0 && S_ISCHR(file.st_mode) && file.st_rdev == port.device);
}

// The socket is peeked at through a copy of it, which needs the right to trace the process, and
// only its first message's files show.
bool InFlightHolds(pid_t pid, int fd, int count, const PortIdentity& port, int& unseen) {
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const int socket =
        process >= 0 ? static_cast<int>(syscall(SYS_pidfd_getfd, process, fd, 0)) : -1;
    if (process >= 0)
        close(process);
    int peekOffset = 0;
    socklen_t size = sizeof peekOffset;
    // A peek would move the peek offset of a socket whose program set one: that one is left be.
    if (socket < 0 || getsockopt(socket, SOL_SOCKET, SO_PEEK_OFF, &peekOffset, &size) != 0 ||
        peekOffset != -1) {
        if (socket >= 0)
            close(socket);
        unseen += count;
        return false;
    }
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 253)];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    int seen = 0;
    bool holds = false;
    if (recvmsg(socket, &message, MSG_PEEK | MSG_DONTWAIT | MSG_CMSG_CLOEXEC) >= 0) {
        for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr;
             part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t files = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < files; ++i) {
                int copy = -1;
                std::memcpy(&copy, CMSG_DATA(part) + i * sizeof(int), sizeof copy);
                struct stat file {};
                holds = holds || (fstat(copy, &file) == 0 && Matches(file, port));
                close(copy);
                ++seen;
            }
        }
    }
    close(socket);
    unseen += std::max(0, count - seen);
    return holds;
}

// A new session may make a terminal its controlling terminal only where no session has: a child
// in a session of its own tries, and gives the terminal up again at once. It ignores the signals
// the terminal could send it meanwhile, since its end while it held the terminal would hang a
// serial line up.
bool ControlsASession(int fd) {
    const pid_t child = fork();
    if (child == 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT})
            sigaction(signal, &ignore, nullptr);
        if (setsid() < 0)
            _exit(2);
        if (ioctl(fd, TIOCSCTTY, 0) == 0) {
            ioctl(fd, TIOCNOTTY);
            _exit(0);
        }
        _exit(errno == EPERM ? 1 : 2);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1;
}
