// Fixtures for the tests of what only Linux shows of the ports: pseudo-terminals, and other
// processes that hold them.
#pragma once

#include "PlugTest.h"

// The kernel's termios2 shows the speed as a number; glibc's <termios.h> must stay out.
#include <asm/termbits.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

// A new pseudo-terminal, in the state a new one starts in, whose master side the test holds
// (as a device's far end).
class Terminal {
public:
    Terminal() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        path_ = ptsname(master_);
    }
    ~Terminal() { HangUp(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    const std::string& Path() const { return path_; }

    // Closes the master side, which hangs the terminal up, as an unplugged adapter does.
    void HangUp() {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

    // The master side reads and sets the settings of the terminal itself.
    termios2 Line() const {
        termios2 line{};
        EXPECT_EQ(ioctl(master_, TCGETS2, &line), 0);
        return line;
    }
    void SetLine(const termios2& line) const { ASSERT_EQ(ioctl(master_, TCSETS2, &line), 0); }

    void Write(const std::string& data) const {
        ASSERT_EQ(write(master_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }

    // Reads what the port sends until `size` bytes have come or 5 s have passed.
    std::string Read(std::size_t size) const {
        const auto start = Clock::now();
        std::string got;
        char buffer[4096];
        pollfd fd{master_, POLLIN, 0};
        while (got.size() < size && Since(start) < 5s && poll(&fd, 1, 100) >= 0) {
            const ssize_t n = read(master_, buffer, std::min(sizeof buffer, size - got.size()));
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int master_;
    std::string path_;
};

// How long the calling thread has stood ready to run while the machine ran others, as the
// scheduler counts it: time that says nothing about the code the thread ran.
inline std::chrono::nanoseconds RunQueueWait() {
    std::ifstream stat("/proc/thread-self/schedstat");
    long long running = 0;
    long long waiting = 0;
    stat >> running >> waiting;
    return std::chrono::nanoseconds(waiting);
}

// How many bytes the thread `tid` of this process has taken in with read() so far.
inline std::uint64_t ThreadReadBytes(pid_t tid) {
    std::ifstream io("/proc/self/task/" + std::to_string(tid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    ADD_FAILURE() << "no read count for thread " << tid;
    return 0;
}

// Waits until the thread `tid` of this process is blocked in the system call `number` (true),
// or `limit` has passed (false).
inline bool WaitUntilBlockedIn(pid_t tid, long number, Clock::duration limit = 30s) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    const auto start = Clock::now();
    for (;;) {
        long current = -1;
        std::ifstream(path) >> current;
        if (current == number)
            return true;
        if (Since(start) > limit)
            return false;
        std::this_thread::sleep_for(1ms);
    }
}

// Keeps the calling thread, and the threads it starts meanwhile, on the processor it runs on.
class SameProcessor {
public:
    SameProcessor() {
        pthread_getaffinity_np(pthread_self(), sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    ~SameProcessor() { pthread_setaffinity_np(pthread_self(), sizeof before_, &before_); }
    SameProcessor(const SameProcessor&) = delete;
    SameProcessor& operator=(const SameProcessor&) = delete;

private:
    cpu_set_t before_{};
};

// Waits for a forked child and gives its exit status, or -1 if it did not exit by itself.
inline int ExitStatus(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another process that holds the terminal at `path` open, as a terminal program does (a plain
// open, no lock), in exclusive mode if asked, or only in a thread with a descriptor table of its
// own, or in exclusive mode and made non-dumpable, so that its own user may not inspect it. It
// holds nothing else of the test's, the masters of its terminals least of all, and lets go when
// this object ends or is killed.
class Holder {
public:
    enum class Mode { Plain, Exclusive, OwnTableThread, UninspectableExclusive };

    explicit Holder(const std::string& path, Mode mode = Mode::Plain) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0)
            throw std::runtime_error("no pipe");
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(release_[1]);
            KeepOnly(ready[1], release_[0]);
            const bool exclusive = mode == Mode::Exclusive || mode == Mode::UninspectableExclusive;
            if (mode == Mode::UninspectableExclusive && prctl(PR_SET_DUMPABLE, 0) != 0)
                _exit(1);
            const auto hold = [&] {
                const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
                const char held = fd >= 0 && (!exclusive || ioctl(fd, TIOCEXCL) == 0) ? 'y' : 'n';
                [[maybe_unused]] auto ignored = write(ready[1], &held, 1);
                // Until the test closes its end.
                char any;
                ignored = read(release_[0], &any, 1);
            };
            if (mode == Mode::OwnTableThread)
                std::thread([&] { unshare(CLONE_FILES) == 0 ? hold() : _exit(1); }).join();
            else
                hold();
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char held = 'n';
        held_ = child_ > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
        close(ready[0]);
    }
    ~Holder() {
        close(release_[1]);
        if (child_ > 0)
            ExitStatus(child_);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool Held() const { return held_; }
    pid_t Pid() const { return child_; }

    // Ends the holder as SIGKILL does, leaving whatever it set on the terminal as it was.
    void Kill() {
        kill(child_, SIGKILL);
        ExitStatus(child_);
        child_ = -1;
    }

private:
    // Closes every descriptor from 3 on but `a` and `b`.
    static void KeepOnly(int a, int b) {
        const auto [low, high] = std::minmax(a, b);
        close_range(3, static_cast<unsigned>(low) - 1, 0);
        close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
        close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
    }

    pid_t child_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};
