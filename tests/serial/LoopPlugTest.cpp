// The loop-back plug itself: its faults, its pace, its link and its options.
#include "PlugTest.h"

#include <string>
#include <utility>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#endif

namespace {

// K bytes at a time from every N-th byte on, as the plug's --drop-block and --duplicate-block.
struct Block {
    std::uint64_t size = 0;
    std::uint64_t every = 0;

    bool Holds(std::uint64_t i) const { return size != 0 && i >= every && i % every < size; }
    bool Ends(std::uint64_t i) const { return Holds(i) && i % every == size - 1; }
};

struct Faults {
    const char* name;
    std::uint64_t drop = 0;
    std::uint64_t corrupt = 0;
    std::uint64_t duplicate = 0;
    bool silent = false;
    // --drop-block and --duplicate-block: K bytes from every N-th byte on, 0 for none.
    std::uint64_t dropBlockSize = 0;
    std::uint64_t dropBlockEvery = 0;
    std::uint64_t duplicateBlockSize = 0;
    std::uint64_t duplicateBlockEvery = 0;

    Block DropBlock() const { return {dropBlockSize, dropBlockEvery}; }
    Block DuplicateBlock() const { return {duplicateBlockSize, duplicateBlockEvery}; }

    std::vector<std::string> Options() const {
        std::vector<std::string> options;
        const auto every = [&options](const char* option, std::uint64_t n) {
            if (n != 0)
                options.insert(options.end(), {option, std::to_string(n)});
        };
        every("--drop", drop);
        every("--corrupt", corrupt);
        every("--duplicate", duplicate);
        const auto blocks = [&options](const char* option, const Block& block) {
            if (block.size != 0)
                options.insert(options.end(), {option, std::to_string(block.size) + "/" +
                                                           std::to_string(block.every)});
        };
        blocks("--drop-block", DropBlock());
        blocks("--duplicate-block", DuplicateBlock());
        if (silent)
            options.emplace_back("--silent");
        return options;
    }

    // What a plug with these faults sends back for `sent`: received byte i (from 1) is hit by
    // every fault whose N divides i, and a dropped byte by nothing else; a doubled block follows
    // itself once its last byte is in, as it went.
    std::string Echo(const std::string& sent) const {
        if (silent)
            return {};
        const auto hit = [](std::uint64_t n, std::uint64_t i) { return n != 0 && i % n == 0; };
        const Block dropBlock = DropBlock();
        const Block duplicateBlock = DuplicateBlock();
        std::string echo;
        std::string block;
        for (std::uint64_t i = 1; i <= sent.size(); ++i) {
            std::string went;
            if (!hit(drop, i) && !dropBlock.Holds(i)) {
                const char byte = sent[i - 1];
                went += hit(corrupt, i) ? static_cast<char>(byte ^ 0xFF) : byte;
                if (hit(duplicate, i))
                    went += went.back();
            }
            echo += went;
            if (duplicateBlock.Holds(i))
                block += went;
            if (duplicateBlock.Ends(i))
                echo += std::exchange(block, {});
        }
        return echo;
    }
};

class PlugFaults : public PlugTest, public ::testing::WithParamInterface<Faults> {
protected:
    PlugFaults() : PlugTest(GetParam().Options()) {}
};

TEST_P(PlugFaults, EchoHasExactlyTheFaultsAskedFor) {
    const PortHandle port = Open(115200, 200);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    // Pieces that the plug receives one by one, so that its count runs on across its reads.
    std::string sent;
    std::string got;
    for (const std::size_t piece : {100, 150, 250}) {
        const std::string bytes = RampPattern(sent.size() + piece).substr(sent.size());
        ASSERT_EQ(WriteComPort(port, bytes), static_cast<std::int32_t>(piece));
        sent += bytes;
        const std::string expected = GetParam().Echo(sent);
        got += ReadBytes(port, expected.size() - got.size());
        ASSERT_EQ(got, expected);
    }
    EXPECT_EQ(ReadComPort(port, 256), "");
#ifndef _WIN32
    const auto counts = Plug().Stop();
    ASSERT_TRUE(counts.has_value()) << Plug().Stderr();
    EXPECT_EQ(counts->received, sent.size());
    EXPECT_EQ(counts->sent, got.size());
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Serial, PlugFaults,
    ::testing::Values(Faults{"None"}, Faults{"Drop", 7}, Faults{"Corrupt", 0, 7},
                      Faults{"Duplicate", 0, 0, 7}, Faults{"All", 6, 4, 3},
                      Faults{"Silent", 0, 0, 0, true}, Faults{"DropBlock", 0, 0, 0, false, 16, 64},
                      Faults{"DuplicateBlock", 0, 0, 0, false, 0, 0, 16, 64},
                      Faults{"BlocksAndBytes", 7, 5, 3, false, 10, 96, 20, 128}),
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
                                           "--vanish-after inf", "--link"));

#endif

} // namespace
