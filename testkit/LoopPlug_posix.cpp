// The loop-back plug on Linux: a child process of the test's, BREM_LOOPPLUG, which prints its
// terminal's path on its first line and its totals on stderr as it ends.
#include "LoopPlug.h"

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` can be read (or is at its end); false once `deadline` has passed.
bool WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Reads one line from `fd`, waiting at most `limit` in all; empty if none came.
std::string ReadLine(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string line;
    for (;;) {
        if (!WaitReadable(fd, deadline))
            return {};
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0)
            return {};
        if (c == '\n')
            return line;
        line += c;
    }
}

} // namespace

struct LoopPlug::Running {
    pid_t pid = -1;
    int errFd = -1;

    // Takes what the plug wrote to stderr into `err`; closes the pipe at its end.
    void DrainStderr(std::string& err) {
        char buffer[4096];
        const ssize_t n = read(errFd, buffer, sizeof buffer);
        if (n > 0) {
            err.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(errFd);
            errFd = -1;
        }
    }

    void Reap() {
        if (pid <= 0)
            return;
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        if (errFd >= 0) {
            close(errFd);
            errFd = -1;
        }
    }
};

LoopPlug::LoopPlug(std::vector<std::string> options)
    : options_(std::move(options)), running_(std::make_unique<Running>()) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("loopplug: no pipe");
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("loopplug: no pipe");
    }
    std::vector<std::string> args{BREM_LOOPPLUG};
    args.insert(args.end(), options_.begin(), options_.end());
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A plug must not outlive a test process that crashed or was killed. Between fork and
        // exec only async-signal-safe calls are allowed; these are plain system calls.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("loopplug: cannot fork");
    }
    running_->pid = pid;
    running_->errFd = err[0];
    device_ = ReadLine(out[0], std::chrono::seconds(10));
    close(out[0]);
    if (device_.empty()) {
        Stop();
        throw std::runtime_error("loopplug " + Joined() + " named no device: " + stderr_);
    }
    fieldText_ = device_;
}

LoopPlug::~LoopPlug() {
    Stop();
}

bool LoopPlug::WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The plug's stderr reaches end-of-file when it exits: wait for that, keeping its lines.
    while (running_->errFd >= 0) {
        if (!WaitReadable(running_->errFd, deadline))
            return false;
        running_->DrainStderr(stderr_);
    }
    running_->Reap();
    return true;
}

std::optional<PlugCounts> LoopPlug::Stop() {
    if (running_->pid > 0)
        kill(running_->pid, SIGTERM);
    if (!WaitForExit(std::chrono::seconds(10)) && running_->pid > 0) {
        kill(running_->pid, SIGKILL);
        running_->Reap();
    }
    PlugCounts counts;
    const auto at = stderr_.rfind("loopplug: received ");
    if (at != std::string::npos &&
        std::sscanf(stderr_.c_str() + at,
                    "loopplug: received %" SCNu64 " bytes, sent %" SCNu64 " bytes",
                    &counts.received, &counts.sent) == 2)
        return counts;
    return std::nullopt;
}
