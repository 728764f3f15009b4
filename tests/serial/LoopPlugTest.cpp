// The loop-back plug itself: its faults, its pace, its link and its options.
#include "PlugTest.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#endif

namespace {

// The pieces that the plug receives one by one, so that its count runs on across its reads:
// bytes 1-5, 6-9 and 10-24.
const std::array<std::string, 3> kPieces = {"abcde", "fghi", "jklmnopqrstuvwx"};

struct Faults {
    const char* name;
    std::vector<std::string> options;
    // What the plug sends back for each piece.
    std::array<std::string, 3> echoes;
};

void PrintTo(const Faults& faults, std::ostream* os) {
    *os << faults.name;
}

class PlugFaults : public PlugTest, public ::testing::WithParamInterface<Faults> {
protected:
    PlugFaults() : PlugTest(GetParam().options) {}
};

TEST_P(PlugFaults, EchoHasExactlyTheFaultsAskedFor) {
    const PortHandle port = Open(115200, 200);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    std::string got;
    for (std::size_t i = 0; i < kPieces.size(); ++i) {
        ASSERT_EQ(WriteComPort(port, kPieces[i]), static_cast<std::int32_t>(kPieces[i].size()));
        const std::string& expected = GetParam().echoes[i];
        const std::string echo = ReadBytes(port, expected.size());
        ASSERT_EQ(echo, expected) << "piece " << i + 1;
        got += echo;
    }
    EXPECT_EQ(ReadComPort(port, 256), "");
#ifndef _WIN32
    const auto counts = Plug().Stop();
    ASSERT_TRUE(counts.has_value()) << Plug().Stderr();
    EXPECT_EQ(counts->received, 24u);
    EXPECT_EQ(counts->sent, got.size());
#endif
}

// An inverted byte is the letter XOR 0xFF: 'd' (0x64) comes back as 0x9B.
INSTANTIATE_TEST_SUITE_P(
    Serial, PlugFaults,
    ::testing::Values(
        Faults{"None", {}, {"abcde", "fghi", "jklmnopqrstuvwx"}},
        Faults{"Drop", {"--drop", "4"}, {"abce", "fgi", "jkmnoqrsuvw"}},
        Faults{"Corrupt",
               {"--corrupt", "4"},
               {"abc\x9B"
                "e",
                "fg\x97i", "jk\x93mno\x8Fqrs\x8Buvw\x87"}},
        Faults{"Duplicate", {"--duplicate", "4"}, {"abcdde", "fghhi", "jkllmnoppqrsttuvwxx"}},
        // A dropped byte is neither inverted nor doubled; a byte both is doubled inverted.
        Faults{"All",
               {"--drop", "5", "--corrupt", "2", "--duplicate", "3"},
               {"a\x9D"
                "cc\x9B",
                "\x99\x99g\x97ii", "k\x93\x93m\x91\x8Fq\x8D\x8Dsuu\x89w\x87\x87"}},
        Faults{"Silent", {"--silent"}, {"", "", ""}},
        // Bytes 8-10, 16-18 and 24-26.
        Faults{"DropBlock", {"--drop-block", "3/8"}, {"abcde", "fg", "klmnostuvw"}},
        // Each block again once its last byte is in: the one from byte 24 on never ends.
        Faults{"DuplicateBlock",
               {"--duplicate-block", "3/8"},
               {"abcde", "fghi", "jhijklmnopqrpqrstuvwx"}},
        // Blocks 8-11 and 16-19 doubled as they went: byte 9 doubled, 10 inverted, 11 dropped,
        // and 16-17 in a dropped block; single faults hit bytes 18, 20 and 22 too.
        Faults{"BlocksAndBytes",
               {"--drop", "11", "--corrupt", "10", "--duplicate", "9", "--drop-block", "2/16",
                "--duplicate-block", "4/8"},
               {"abcde", "fghii", "\x95hii\x95lmnorrsrrs\x8Buwx"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PacedPlug, EchoComesAtATenthOfTheBaudRate) {
    const PortHandle port = Open(38400, 1000);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const std::string sent = RampPattern(kBytesPerSecond);
    const auto start = Clock::now();
    ASSERT_EQ(WriteComPort(port, sent), kBytesPerSecond);
    EXPECT_EQ(ReadBytes(port, sent.size()), sent);
    EXPECT_GT(Since(start), 700ms);
    EXPECT_LT(Since(start), 3s);
}

// In bursts of 50 ms every 100 ms at 11,520 bytes a second (22 ms a block), the echo comes whole,
// with pauses of about the off time between its parts.
TEST(BurstPlug, EchoComesWholeWithPausesOfTheOffTime) {
    LoopPlug plug({"--baud", "115200", "--burst", "50/50"});
    if (!plug.Unavailable().empty())
        GTEST_SKIP() << plug.Unavailable();
    const PortHandle port = OpenComDevice(plug.Device(), 115200, 200);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const std::string block = RampPattern(256);
    std::string got;
    Clock::duration longestPause{};
    auto lastArrival = Clock::now();
    constexpr int kBlocks = 12;
    for (int i = 0; i < kBlocks; ++i) {
        ASSERT_EQ(WriteComPort(port, block), 256) << i;
        const std::string echo = ReadBytes(port, 256, 2s);
        const auto now = Clock::now();
        longestPause = std::max(longestPause, now - lastArrival);
        lastArrival = now;
        got += echo;
    }
    CloseComPort(port);
    EXPECT_EQ(got, RampPattern(kBlocks * 256));
    // Gaps never come shorter, whatever the machine does: the echo waits while the burst is off.
    EXPECT_GE(longestPause, 40ms);
}

// The far side closes and opens the port again and again, as one test after another does.
TEST_F(EchoPlug, EchoGoesOnEachTimeThePortIsOpenedAgain) {
    const std::string block = RampPattern(256);
    for (int i = 0; i < 5; ++i) {
        const PortHandle port = OpenComDevice(Plug().Device(), 115200, 200);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << i;
        // As Start does: the plug drops what it holds when it hears of the last close, and
        // bytes written before it has heard would go with them.
        SettleComPort(port, 20, 500);
        ASSERT_EQ(WriteComPort(port, block), 256) << i;
        EXPECT_EQ(ReadBytes(port, 256), block) << i;
        EXPECT_TRUE(CloseComPort(port));
    }
}

#ifndef _WIN32

// Paced and silent, the plug takes in no more than a line of its speed carries, however fast the
// far side writes: the plug's own backlog stays small.
class PacedSilentPlug : public PlugTest {
protected:
    static constexpr int kBytesPerSecond = 3840;
    PacedSilentPlug() : PlugTest({"--baud", "38400", "--silent"}) {}
};

TEST_F(PacedSilentPlug, TakesInAtATenthOfTheBaudRate) {
    const auto start = Clock::now();
    const PortHandle port = Open(38400, 100);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    // Far more than the line carries meanwhile, and less than the terminal queues (4 KiB).
    ASSERT_EQ(WriteComPort(port, RampPattern(3000)), 3000);
    std::this_thread::sleep_for(300ms);
    const auto counts = Plug().Stop();
    const double seconds = std::chrono::duration<double>(Since(start)).count();
    ASSERT_TRUE(counts.has_value()) << Plug().Stderr();
    // The plug ran for no longer than the test, and may start with a few portions in hand.
    EXPECT_LE(static_cast<double>(counts->received), kBytesPerSecond * seconds + 64)
        << seconds << " s";
    EXPECT_GT(counts->received, 0u);
}

TEST(PlugLink, NamesTheTerminalUntilThePlugEnds) {
    const std::filesystem::path link =
        ::testing::TempDir() + "loopplug-link-" + std::to_string(getpid());
    // A link left behind by a plug that was killed is replaced.
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/nonexistent", link);
    {
        LoopPlug plug({"--link", link.string()});
        EXPECT_EQ(std::filesystem::read_symlink(link), plug.Device());
        const PortHandle port = OpenComDevice(link.string(), 115200, 100);
        EXPECT_NE(port, INVALID_HANDLE_VALUE);
        CloseComPort(port);
        EXPECT_TRUE(plug.Stop().has_value());
    }
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
}

// The plug's process: the child of this process by that name.
pid_t PlugProcess() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid;
        std::string name;
        char state = 0;
        pid_t parent = 0;
        if (stat >> pid >> name >> state >> parent && name == "(loopplug)" && parent == getpid())
            return std::stoi(pid);
    }
    return -1;
}

// The trace tells the window checks that Stop ran: a flush straight before the close is in it,
// before the close, even when the plug hears of both at once (here, held stopped meanwhile).
TEST(PlugTrace, AFlushStraightBeforeTheCloseIsTraced) {
    LoopPlug plug({"--trace"});
    const pid_t process = PlugProcess();
    ASSERT_GT(process, 0);
    const int fd = open(plug.Device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(fd, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &raw), 0);
    // Once its echo is back, the plug has seen the far side send.
    char byte = 'x';
    ASSERT_EQ(write(fd, &byte, 1), 1);
    pollfd echo{fd, POLLIN, 0};
    ASSERT_EQ(poll(&echo, 1, 10000), 1);
    ASSERT_EQ(read(fd, &byte, 1), 1);

    ASSERT_EQ(kill(process, SIGSTOP), 0);
    EXPECT_EQ(tcflush(fd, TCIOFLUSH), 0);
    close(fd);
    ASSERT_EQ(kill(process, SIGCONT), 0);
    // The plug's trace so far comes in while it is waited for.
    const std::string closed = "the far side closed the port";
    for (const auto until = Clock::now() + 10s;
         plug.Stderr().find(closed) == std::string::npos && Clock::now() < until;)
        plug.WaitForExit(50ms);
    const std::string& trace = plug.Stderr();
    const std::size_t flushed = trace.find("the far side flushed its input and output");
    EXPECT_NE(flushed, std::string::npos) << trace;
    EXPECT_LT(flushed, trace.find(closed)) << trace;
}

// The exit status of the plug run with `options`, and the first lines it wrote to stdout and to
// stderr.
struct PlugRun {
    int status = -1;
    std::string out;
    std::string err;
};

PlugRun RunPlug(const std::string& options) {
    const std::string base = ::testing::TempDir() + "loopplug-run-" + std::to_string(getpid());
    // timeout(1) ends a plug that took the options and ran.
    const std::string command = std::string("timeout 10 '") + BREM_LOOPPLUG + "' " + options +
                                " </dev/null >'" + base + ".out' 2>'" + base + ".err'";
    const int status = std::system(command.c_str());
    PlugRun run;
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    for (auto [suffix, line] : {std::pair{".out", &run.out}, std::pair{".err", &run.err}}) {
        std::ifstream text(base + suffix);
        std::getline(text, *line);
        std::filesystem::remove(base + suffix);
    }
    return run;
}

class PlugOptions : public ::testing::TestWithParam<const char*> {};

TEST_P(PlugOptions, AreRefusedWithUsageAndExitStatus2) {
    const PlugRun run = RunPlug(GetParam());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("usage: bremtest-loopplug ", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(PlugHelp, GoesToStdoutWithExitStatus0) {
    const PlugRun run = RunPlug("--drop 3 --help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: bremtest-loopplug ", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Serial, PlugOptions,
                         ::testing::Values("--bogus", "extra", "--drop", "--drop 0", "--drop -3",
                                           "--corrupt 3x", "--duplicate ''", "--baud 0",
                                           "--stall-after -1", "--vanish-after soon",
                                           "--drop-block 256", "--drop-block 0/64",
                                           "--drop-block 65/64", "--duplicate-block 4/x",
                                           "--vanish-after inf", "--link", "--burst 50",
                                           "--burst 0/16", "--burst 50/x"));

#endif

} // namespace
