// The look through /proc for other programs that hold a port: what it sees, what it takes for the
// line's far end, and what cannot hold it up.
#include "ManyTables.h"
#include "OpenAttempt.h"
#include "StuckExec.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

namespace {

TEST(PortHolders, HolderInAThreadWithItsOwnDescriptorTableIsSeen) {
    Terminal terminal;
    const Holder holder(terminal.Path(), Holder::Mode::OwnTableThread);
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(OpenComDevice(terminal.Path(), 19200, 100), INVALID_HANDLE_VALUE);
    EXPECT_NE(ComOpenNote().find("(pid " + std::to_string(holder.Pid()) + ")"), std::string::npos)
        << ComOpenNote();
}

// socat's virtual loop-back: socat keeps the terminal open beside its master.
class SocatLoop : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v socat >/dev/null") != 0)
            GTEST_SKIP() << "socat is not installed (scripts/install-deps.sh test installs it)";
        link_ = ::testing::TempDir() + "brem-socat-" + std::to_string(getpid());
        std::filesystem::remove(link_);
        socat_ = fork();
        if (socat_ == 0) {
            const std::string pty = "PTY,link=" + link_ + ",rawer";
            execlp("socat", "socat", pty.c_str(), "EXEC:cat", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(socat_, 0);
        const auto start = Clock::now();
        while (!std::filesystem::exists(link_) && Since(start) < 10s)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(std::filesystem::exists(link_));
    }
    void TearDown() override {
        if (socat_ > 0) {
            kill(socat_, SIGTERM);
            ExitStatus(socat_);
        }
    }

    std::string link_;
    pid_t socat_ = -1;
};

TEST_F(SocatLoop, IsTheFarEndAndPassesEveryByte) {
    const PortHandle port = OpenComDevice(link_, 115200, 1000);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << ComOpenNote();
    const std::string sent = RampPattern(64 * 256);
    std::string got;
    for (std::size_t at = 0; at < sent.size(); at += 256) {
        ASSERT_EQ(WriteComPort(port, sent.substr(at, 256)), 256);
        got += ReadBytes(port, 256);
    }
    EXPECT_EQ(got, sent);
    CloseComPort(port);
    // Another program that holds only the terminal still holds the port.
    const Holder holder(link_);
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(OpenComDevice(link_, 115200, 1000), INVALID_HANDLE_VALUE);
}

// A FUSE file system under /dev/shm (any user may mount one) whose server never answers: every
// look at a file of it waits until the server ends. Another process holds its root open.
class HungFuseMount : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = "/dev/shm/brem-fuse-" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        server_ = fork();
        if (server_ == 0) {
            close(ready[0]);
            // The server's descriptor of the connection: it never reads a request from it.
            const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
            const std::string options =
                "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
            const bool mounted = fuse >= 0 && mount("bremhang", dir_.c_str(), "fuse",
                                                    MS_NOSUID | MS_NODEV, options.c_str()) == 0;
            // O_PATH, so that holding the root asks the server nothing.
            const char held = mounted && open(dir_.c_str(), O_PATH | O_CLOEXEC) >= 0 ? 'y' : 'n';
            [[maybe_unused]] auto ignored = write(ready[1], &held, 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char held = 'n';
        const bool got = read(ready[0], &held, 1) == 1;
        close(ready[0]);
        if (!got || held != 'y')
            GTEST_SKIP() << "no FUSE mount can be made here (needs /dev/fuse and CAP_SYS_ADMIN)";
    }
    void TearDown() override {
        // The connection ends with its server, and every waiting look with it.
        if (server_ > 0) {
            kill(server_, SIGKILL);
            ExitStatus(server_);
        }
        umount2(dir_.c_str(), MNT_DETACH);
        rmdir(dir_.c_str());
    }

    std::string dir_;
    pid_t server_ = -1;
};

TEST_F(HungFuseMount, DoesNotHoldTheOpenUp) {
    Terminal terminal;
    auto opened = std::async(std::launch::async, [&terminal] {
        const PortHandle port = OpenComDevice(terminal.Path(), 19200, 100);
        CloseComPort(port);
        return port != INVALID_HANDLE_VALUE;
    });
    const bool finished = opened.wait_for(2s) == std::future_status::ready;
    // A look held up is released by the server's end.
    if (!finished)
        TearDown();
    EXPECT_TRUE(finished) << "the open waited on the FUSE mount";
    EXPECT_TRUE(opened.get());
}

// The threads of this process.
int Threads() {
    int count = 0;
    const std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir("/proc/self/task"), &closedir);
    while (const dirent* task = tasks ? readdir(tasks.get()) : nullptr)
        count += task->d_name[0] != '.' ? 1 : 0;
    return count;
}

// TryOpen on a thread of its own, given up on after 10 s: then `stuck` is released, which ends
// every wait on it.
std::optional<Attempt> TryOpenBeside(StuckExec& stuck, const std::string& device) {
    auto opened = std::async(std::launch::async, [&device] { return TryOpen(device); });
    if (opened.wait_for(10s) == std::future_status::ready)
        return opened.get();
    stuck.Release();
    return std::nullopt;
}

TEST(LookBound, AProcessStuckInExecHoldsNoOpenUp) {
    StuckExec stuck;
    if (!stuck.Unavailable().empty())
        GTEST_SKIP() << stuck.Unavailable();
    Terminal terminal;
    const std::optional<Attempt> attempt = TryOpenBeside(stuck, terminal.Path());
    ASSERT_TRUE(attempt) << "the open waited for the process stuck in exec()";
    EXPECT_TRUE(attempt->opened) << attempt->note;
}

// Where the look must read what a stuck process holds up (/proc/PID/stat, for the controlling
// terminals), each open ends within the bound, and all of them leave one thread behind for it.
TEST(LookBound, OpensBesideAStuckProcessLeaveOneThreadBehindForIt) {
    StuckExec stuck;
    if (!stuck.Unavailable().empty())
        GTEST_SKIP() << stuck.Unavailable();
    Terminal terminal;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t session = fork();
    if (session == 0) {
        // A session leader's first terminal opened without O_NOCTTY becomes its own.
        const bool made = setsid() >= 0 && open(terminal.Path().c_str(), O_RDWR) >= 0;
        [[maybe_unused]] auto ignored = write(ready[1], made ? "y" : "n", 1);
        pause();
        _exit(0);
    }
    const std::shared_ptr<void> ends(nullptr, [session](void*) {
        kill(session, SIGKILL);
        ExitStatus(session);
    });
    char made = 'n';
    ASSERT_TRUE(read(ready[0], &made, 1) == 1 && made == 'y');
    // ThreadSanitizer's runtime starts a thread of its own with the program's first: one made and
    // ended here keeps that out of the count.
    std::thread([] {}).join();
    const int before = Threads();
    for (int i = 0; i < 5; ++i) {
        const std::optional<Attempt> attempt = TryOpenBeside(stuck, terminal.Path());
        ASSERT_TRUE(attempt) << "open " << i << " waited for the process stuck in exec()";
        EXPECT_FALSE(attempt->opened);
        EXPECT_NE(attempt->note.find("(pid " + std::to_string(session) +
                                     ") has it as its controlling terminal"),
                  std::string::npos)
            << attempt->note;
    }
    // A look that a loaded machine held up for a while is given up on too, and its thread ends
    // once it is done: only the one that the stuck process holds stays.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (Threads() > before + 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(Threads(), before + 1);
}

// An unprivileged user's 100 threads with tables of their own, 20,000 descriptors in each: the
// open ends after its bound and names the process it could not look through.
TEST(LookBound, ManyTablesAreNamedOnceTheBoundHasPassed) {
    const ManyTables tables(geteuid() == 0 ? kNobody : static_cast<uid_t>(-1));
    if (!tables.Made())
        GTEST_SKIP() << "this user may not hold 20,000 descriptors";
    Terminal terminal;
    const auto start = Clock::now();
    const Attempt attempt = TryOpen(terminal.Path());
    EXPECT_LT(Since(start), 10s);
    EXPECT_TRUE(attempt.opened) << attempt.note;
    EXPECT_NE(attempt.note.find("Not every program could be checked"), std::string::npos)
        << attempt.note;
    EXPECT_NE(attempt.note.find("(pid " + std::to_string(tables.Pid()) +
                                ") had more to look through than the time allowed"),
              std::string::npos)
        << attempt.note;
}

} // namespace
