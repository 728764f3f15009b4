// The look through /proc for other programs that hold a port: what it sees, what it takes for the
// line's far end, and what cannot hold it up.
#include "TerminalTest.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <future>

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

} // namespace
