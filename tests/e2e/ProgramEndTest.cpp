// How the program ends: a request from the system to end it, or its window closed with a click
// still queued, always stops the test, gives the port back and leaves no process behind.
#include "LoopPlug.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// program_end_child in a process of its own, its standard output read by the test.
class Child {
public:
    Child(const std::string& device, const std::string& mode,
          const std::vector<std::string>& more = {}) {
        std::vector<const char*> args{BREM_PROGRAM_END_CHILD, device.c_str(), mode.c_str()};
        for (const std::string& arg : more)
            args.push_back(arg.c_str());
        args.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            execv(BREM_PROGRAM_END_CHILD, const_cast<char* const*>(args.data()));
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }

    // Waits for a line of its output; false if it did not come within `limit`.
    bool Said(const std::string& line, Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (const auto end = said_.find('\n'); end != std::string::npos) {
                const std::string next = said_.substr(0, end);
                said_.erase(0, end + 1);
                if (next == line)
                    return true;
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[256];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            said_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Its exit status once it has ended, or nothing if it is still running after `limit`.
    std::optional<int> Ended(Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        do {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            poll(nullptr, 0, 10);
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string said_;
};

// Whether a user who is not root can open `device` now: the exclusive flag that the tool sets
// keeps out everyone but root, so one that is left behind shows here.
bool OpensForAnotherUser(const std::string& device) {
    if (geteuid() == 0 && chmod(device.c_str(), 0666) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool StillExclusive(const std::string& device) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int exclusive = 0;
    const bool known = fd >= 0 && ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    close(fd);
    return !known || exclusive != 0;
}

struct SignalCase {
    const char* name;
    int signal;
    std::vector<std::string> plug;
};

class QuitSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(QuitSignal, EndsTheTestAndGivesThePortBack) {
    LoopPlug plug(GetParam().plug);
    Child child(plug.Device(), "run");
    ASSERT_TRUE(child.Said("running", 30s));
    kill(child.Pid(), GetParam().signal);
    // A program that ignored the signal, or hung on its way out, would still run; how fast it
    // ends is no figure for a test.
    const std::optional<int> status = child.Ended(20s);
    ASSERT_TRUE(status.has_value()) << "still running 20 s after the signal";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_FALSE(StillExclusive(plug.Device()));
    EXPECT_TRUE(OpensForAnotherUser(plug.Device()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, QuitSignal,
    ::testing::Values(SignalCase{"TermOnACleanLoop", SIGTERM, {}},
                      SignalCase{"IntOnACleanLoop", SIGINT, {}},
                      SignalCase{"HupOnACleanLoop", SIGHUP, {}},
                      SignalCase{"TermWhileTheLineHoldsAWrite", SIGTERM, {"--stall-after", "0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClosingTheWindow, WithAStartQueuedLeavesNothingRunning) {
    LoopPlug plug({"--stall-after", "0"});
    for (int i = 0; i < 20; ++i) {
        Child child(plug.Device(), "close-queued");
        ASSERT_TRUE(child.Said("running", 30s)) << "run " << i;
        ASSERT_TRUE(child.Said("ended", 30s)) << "run " << i;
        const std::optional<int> status = child.Ended(10s);
        ASSERT_TRUE(status.has_value()) << "run " << i << ": the process outlived its window";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
        ASSERT_FALSE(StillExclusive(plug.Device())) << "run " << i;
    }
}

TEST(CommandLine, QtsOwnOptionsAreNotTaken) {
    LoopPlug plug;
    Child child(plug.Device(), "run", {"-reverse", "-qwindowtitle", "Hostile", "-style", "x"});
    EXPECT_TRUE(child.Said("window BremTest, left to right", 30s));
    EXPECT_TRUE(child.Said("running", 30s));
}

} // namespace
