// A virtual loop-back plug (tools/loopplug) for tests and benchmarks, without GoogleTest.
//
//     LoopPlug plug({"--drop", "3"});           // throws std::runtime_error if it cannot start
//     if (!plug.Unavailable().empty()) ...      // only on Windows: skip, giving that reason
//     PortHandle port = OpenComDevice(plug.Device(), 19200, 100);
//     ...
//     std::optional<PlugCounts> counts = plug.Stop();
//
// On Linux the plug is started as a child process; link the CMake target loopplug_driver,
// which names the program (BREM_LOOPPLUG) and builds it first. The plug ends with its LoopPlug,
// or when the thread that started it ends: start it from a thread that outlives it.
//
// Under Wine the harness runs the plug and links it as a COM port, since a Windows program
// cannot start it: BREM_WINE_COM holds the port's number, BREM_WINE_LINK the link as a Windows
// path, and BREM_PLUG_ARGS the plug's options, separated by spaces. A LoopPlug asking for other
// options is then Unavailable().
#pragma once

#include "SerBlocking.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <filesystem>
#include <thread>
#else
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// The plug's totals, from the line it prints on exit.
struct PlugCounts {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

class LoopPlug {
public:
    explicit LoopPlug(std::vector<std::string> options = {}) : options_(std::move(options)) {
#ifdef _WIN32
        const char* port = std::getenv("BREM_WINE_COM");
        const char* args = std::getenv("BREM_PLUG_ARGS");
        if (port == nullptr) {
            unavailable_ = "runs when the Wine harness provides a plug (BREM_WINE_COM)";
        } else if (Split(args == nullptr ? "" : args) != options_) {
            unavailable_ = "runs when the Wine harness provides a plug with '" + Joined() + "'";
        } else {
            device_ = ComPortDeviceName(std::atoi(port));
            fieldText_ = port;
        }
#else
        Start();
        fieldText_ = device_;
#endif
    }

    ~LoopPlug() {
        Stop();
    }

    LoopPlug(const LoopPlug&) = delete;
    LoopPlug& operator=(const LoopPlug&) = delete;

    // Why no plug with these options can be had here; empty when there is one.
    const std::string& Unavailable() const {
        return unavailable_;
    }

    // The path of the plug's terminal on Linux, the COM port's device name on Windows.
    const std::string& Device() const {
        return device_;
    }

    // What the tool's COM field takes for this plug: its device path on Linux, the COM port's
    // number on Windows.
    const std::string& FieldText() const {
        return fieldText_;
    }

    // Waits up to `limit` for the plug to end by itself (--vanish-after); true once it has.
    bool WaitForExit(std::chrono::milliseconds limit) {
#ifdef _WIN32
        // The plug removes its link, Wine's COM port, as it ends.
        const char* link = std::getenv("BREM_WINE_LINK");
        if (link == nullptr)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::filesystem::exists(link)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
#else
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The plug's stderr reaches end-of-file when it exits: wait for that, keeping its lines.
        while (errFd_ >= 0) {
            if (!WaitReadable(errFd_, deadline))
                return false;
            DrainStderr();
        }
        Reap();
        return true;
#endif
    }

    // Ends the plug (SIGTERM) and returns its totals; nothing under Wine, where the harness
    // owns the plug, or if the plug did not report them.
    std::optional<PlugCounts> Stop() {
#ifndef _WIN32
        if (pid_ > 0)
            kill(pid_, SIGTERM);
        if (!WaitForExit(std::chrono::seconds(10)) && pid_ > 0) {
            kill(pid_, SIGKILL);
            Reap();
        }
        PlugCounts counts;
        const auto at = stderr_.rfind("loopplug: received ");
        if (at != std::string::npos &&
            std::sscanf(stderr_.c_str() + at,
                        "loopplug: received %" SCNu64 " bytes, sent %" SCNu64 " bytes",
                        &counts.received, &counts.sent) == 2)
            return counts;
#endif
        return std::nullopt;
    }

    // All the plug has written to stderr so far (after Stop or WaitForExit: all it wrote).
    const std::string& Stderr() const {
        return stderr_;
    }

private:
    static std::vector<std::string> Split(const std::string& text) {
        std::istringstream words(text);
        std::vector<std::string> split;
        for (std::string word; words >> word;)
            split.push_back(word);
        return split;
    }

    std::string Joined() const {
        std::string joined;
        for (const auto& option : options_)
            joined += (joined.empty() ? "" : " ") + option;
        return joined;
    }

#ifndef _WIN32
    void Start() {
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
        pid_ = fork();
        if (pid_ == 0) {
            // A plug must not outlive a test process that crashed or was killed. Between fork
            // and exec only async-signal-safe calls are allowed; these are plain system calls.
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
        errFd_ = err[0];
        if (pid_ < 0) {
            close(out[0]);
            close(errFd_);
            errFd_ = -1;
            throw std::runtime_error("loopplug: cannot fork");
        }
        device_ = ReadLine(out[0], std::chrono::seconds(10));
        close(out[0]);
        if (device_.empty()) {
            Stop();
            throw std::runtime_error("loopplug " + Joined() + " named no device: " + stderr_);
        }
    }

    // Waits until `fd` can be read (or is at its end); false once `deadline` has passed.
    static bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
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
    static std::string ReadLine(int fd, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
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

    void DrainStderr() {
        char buffer[4096];
        const ssize_t n = read(errFd_, buffer, sizeof buffer);
        if (n > 0) {
            stderr_.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(errFd_);
            errFd_ = -1;
        }
    }

    void Reap() {
        if (pid_ <= 0)
            return;
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (errFd_ >= 0) {
            close(errFd_);
            errFd_ = -1;
        }
    }

    pid_t pid_ = -1;
    int errFd_ = -1;
#endif

    std::vector<std::string> options_;
    std::string device_;
    std::string fieldText_;
    std::string unavailable_;
    std::string stderr_;
};
