// What only Linux shows of the port operations: the terminal's settings, descriptors, queues.
#include "LineErrors.h"
#include "TerminalTest.h"

// The kernel's termios2 shows the speed as a number; glibc's <termios.h> must stay out.
#include <asm/termbits.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

std::size_t OpenDescriptors() {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

// A port opened on a terminal set up as unfavourably as a new or misused one can be.
class HostileTerminal : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        termios2 line = terminal_.Line();
        line.c_iflag |= IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | INPCK;
        line.c_oflag |= OPOST | ONLCR;
        line.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
        line.c_cflag = (line.c_cflag & ~(CSIZE | CLOCAL | CRTSCTS)) | CS7 | PARENB | CSTOPB;
        if (RtsCts())
            line.c_cflag |= CRTSCTS;
        terminal_.SetLine(line);
    }
    void TearDown() override { CloseComPort(port_); }

    bool RtsCts() const { return GetParam(); }

    Terminal terminal_;
    PortHandle port_ = INVALID_HANDLE_VALUE;
};

TEST_P(HostileTerminal, PortIsRaw8N1AndKeepsRtsCts) {
    port_ = OpenComDevice(terminal_.Path(), 19200, 200);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    const termios2 line = terminal_.Line();
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | INPCK), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, RtsCts());
    EXPECT_EQ(line.c_ospeed, 19200u);

    const std::string all = RampPattern(256);
    terminal_.Write(all);
    EXPECT_EQ(ReadBytes(port_, 256), all);
    ASSERT_EQ(WriteComPort(port_, all), 256);
    EXPECT_EQ(terminal_.Read(256), all);
}

INSTANTIATE_TEST_SUITE_P(Serial, HostileTerminal, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "RtsCts" : "NoRtsCts"; });

struct BaudCase {
    std::int32_t asked;
    speed_t expected; // 0: the speed the line had before, and the rate asked for is not taken
};

class SpeedOfLine : public ::testing::TestWithParam<BaudCase> {};

TEST_P(SpeedOfLine, IsTheRateAskedForOrStaysAsItWas) {
    Terminal terminal;
    termios2 before = terminal.Line();
    before.c_cflag = (before.c_cflag & ~(CBAUD | CIBAUD)) | B4800;
    terminal.SetLine(before);

    const PortHandle port = OpenComDevice(terminal.Path(), GetParam().asked, 200);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const termios2 line = terminal.Line();
    const speed_t expected = GetParam().expected != 0 ? GetParam().expected : 4800;
    EXPECT_EQ(line.c_ospeed, expected);
    EXPECT_EQ(line.c_ispeed, expected);
    EXPECT_NE(line.c_cflag & CBAUD, static_cast<tcflag_t>(B0));
    const PortRate rate = ComPortRate(port);
    EXPECT_EQ(rate.taken, GetParam().expected != 0);
    EXPECT_EQ(rate.actual, expected);
    const std::string block = RampPattern(256);
    terminal.Write(block);
    EXPECT_EQ(ReadBytes(port, 256), block);
    CloseComPort(port);
}

INSTANTIATE_TEST_SUITE_P(Serial, SpeedOfLine,
                         ::testing::Values(BaudCase{9600, 9600}, BaudCase{250000, 250000},
                                           BaudCase{1234567, 1234567}, BaudCase{0, 0},
                                           BaudCase{-1, 0},
                                           // 4,000,000,000 in 32 bits
                                           BaudCase{-294967296, 0}));

std::string TempPath(const char* what) {
    return ::testing::TempDir() + "brem-" + what + "-" + std::to_string(getpid());
}

// A path that names no serial port; `make` creates what it names, if anything, and gives it.
struct NoPort {
    const char* name;
    std::function<std::string()> make;
};

class NotAPort : public ::testing::TestWithParam<NoPort> {};

TEST_P(NotAPort, IsRefused) {
    const std::string path = GetParam().make();
    EXPECT_EQ(OpenComDevice(path, 19200, 100), INVALID_HANDLE_VALUE) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Serial, NotAPort,
    ::testing::Values(NoPort{"Missing", [] { return std::string("/nonexistent/ttyS0"); }},
                      NoPort{"Directory", [] { return ::testing::TempDir(); }},
                      NoPort{"DevNull", [] { return std::string("/dev/null"); }},
                      NoPort{"Fifo",
                             [] {
                                 const std::string fifo = TempPath("fifo");
                                 unlink(fifo.c_str());
                                 EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
                                 return fifo;
                             }},
                      // The multiplexer, under both its names: each open makes a new master.
                      NoPort{"Ptmx", [] { return std::string("/dev/ptmx"); }},
                      NoPort{"DevptsPtmx", [] { return std::string("/dev/pts/ptmx"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceFiles, ControllingTerminalIsRefused) {
    Terminal terminal;
    const pid_t child = fork();
    if (child == 0) {
        // A session of its own, whose controlling terminal becomes the test's pseudo-terminal
        // (opened without O_NOCTTY), so that /dev/tty names it.
        if (setsid() < 0)
            _exit(10);
        if (open(terminal.Path().c_str(), O_RDWR) < 0)
            _exit(11);
        const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
        if (tty < 0)
            _exit(12);
        close(tty);
        _exit(OpenComDevice("/dev/tty", 19200, 100) == INVALID_HANDLE_VALUE ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ(ExitStatus(child), 0) << "1: /dev/tty opened as a port; 10 to 12: no terminal";
}

TEST(Exclusive, PortThatAnotherProcessHoldsIsRefused) {
    Terminal terminal;
    {
        const Holder holder(terminal.Path());
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(OpenComDevice(terminal.Path(), 19200, 100), INVALID_HANDLE_VALUE);
    }
    const PortHandle port = OpenComDevice(terminal.Path(), 19200, 100);
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << ComOpenNote();
    CloseComPort(port);
}

TEST(Exclusive, TerminalInExclusiveModeIsRefusedEvenAsRootAndKeepsTheMode) {
    Terminal terminal;
    const int mine = open(terminal.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(mine, 0);
    {
        const Holder holder(terminal.Path(), Holder::Mode::Exclusive);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(OpenComDevice(terminal.Path(), 19200, 100), INVALID_HANDLE_VALUE)
            << (geteuid() == 0 ? "as root" : "not as root");
        int exclusive = 0;
        EXPECT_EQ(ioctl(mine, TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0);
        ASSERT_EQ(ioctl(mine, TIOCNXCL), 0);
    }
    close(mine);
    const PortHandle port = OpenComDevice(terminal.Path(), 19200, 100);
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << ComOpenNote();
    CloseComPort(port);
}

// A write that a close or a hang-up ends part way gives the count that went out.
class WriteCutShort : public ::testing::TestWithParam<bool> {
protected:
    bool HangUp() const { return GetParam(); }
};

TEST_P(WriteCutShort, GivesTheCountThatWentOut) {
    Terminal terminal;
    const PortHandle port = OpenComDevice(terminal.Path(), 115200, 200);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    // Far more than the terminal queues, so the write blocks once the test stops reading.
    const std::string block = RampPattern(std::size_t{1} << 20);
    std::int32_t written = -1;
    std::thread writer([&] { written = WriteComPort(port, block); });
    const std::size_t arrived = terminal.Read(100000).size();
    if (HangUp())
        terminal.HangUp();
    else
        CloseComPort(port);
    writer.join();
    EXPECT_EQ(arrived, 100000u);
    EXPECT_GE(written, static_cast<std::int32_t>(arrived));
    EXPECT_LT(written, static_cast<std::int32_t>(block.size()));
    CloseComPort(port);
}

INSTANTIATE_TEST_SUITE_P(Serial, WriteCutShort, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HangUp" : "Close"; });

// Bytes that trickle in, `count` of them `spacing` apart, as a slow line delivers them.
struct Trickle {
    std::chrono::microseconds spacing;
    std::size_t count;
};

// The read gathers the bytes and ends kReadInterval after the last, however it waits between them,
// and a longer gap before the next byte ends it rather than being bridged. The counts put the last
// byte early in a wait that began with an earlier one, where waking late would show.
class ReadInterval : public ::testing::TestWithParam<Trickle> {};

TEST_P(ReadInterval, EndsTheReadSoonAfterTheLastByteAndNeverBridgesALongerGap) {
    Terminal terminal;
    const PortHandle port = OpenComDevice(terminal.Path(), 115200, 1000);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const std::string burst = RampPattern(GetParam().count);
    constexpr auto kSoon = 6500us;
    constexpr auto kGap = 7ms;
    constexpr int kRounds = 20;
    // A round in which the machine kept the reader from running, or held up the far end's sleeps,
    // for longer than this says nothing about the read, and is run again. The two share one
    // processor, so that a stall of it which keeps the reader past kSoon or past the gap also
    // holds up the far end's wake-ups there, where it shows.
    constexpr auto kMostKeptWaiting = 300us;
    const SameProcessor pinned;
    // The far end is the test's own, so the times are those of its writes: the last byte was on
    // the line no sooner than its write began and no later than the write returned. One thread
    // serves every round, since a thread started in a round can make ThreadSanitizer's runtime
    // stop every thread for a while.
    std::atomic<int> asked{0}; // the rounds the reader has asked for; -1 once it asks no more
    std::atomic<int> sent{0};
    Clock::time_point lastBegan;
    Clock::time_point lastWritten;
    std::chrono::nanoseconds farEndLate{};
    std::thread farEnd([&] {
        for (int round = 1;; ++round) {
            asked.wait(round - 1);
            if (asked < 0)
                return;
            std::chrono::nanoseconds overrun{};
            const auto sleepUntil = [&overrun](Clock::time_point until) {
                std::this_thread::sleep_until(until);
                overrun = std::max<std::chrono::nanoseconds>(overrun, Since(until));
            };
            auto next = Clock::now();
            for (const char byte : burst) {
                sleepUntil(next);
                lastBegan = Clock::now();
                terminal.Write(std::string(1, byte));
                lastWritten = Clock::now();
                next += GetParam().spacing;
            }
            sleepUntil(lastWritten + kSoon);
            sleepUntil(lastWritten + kGap);
            terminal.Write("!");
            farEndLate = overrun;
            sent = round;
            sent.notify_one();
        }
    });
    struct Ending {
        std::atomic<int>& asked;
        std::thread& farEnd;
        ~Ending() {
            asked = -1;
            asked.notify_one();
            farEnd.join();
        }
    } const ending{asked, farEnd};
    int rounds = 0;
    int split = 0;
    int soon = 0;
    for (int round = 1; rounds < kRounds && round <= 20 * kRounds; ++round) {
        const auto keptBefore = RunQueueWait();
        asked = round;
        asked.notify_one();
        const std::string first = ReadComPort(port, 256);
        const auto returned = Clock::now();
        const auto readerKept = RunQueueWait() - keptBefore;
        const std::string second = ReadBytes(port, burst.size() + 1 - first.size());
        sent.wait(round - 1);
        ASSERT_EQ(first + second, burst + "!");
        if (readerKept > kMostKeptWaiting || farEndLate > kMostKeptWaiting)
            continue;
        ++rounds;
        EXPECT_GE(returned - lastBegan, kReadInterval) << "round " << round;
        split += first == burst ? 1 : 0;
        soon += returned - lastWritten < kSoon ? 1 : 0;
    }
    ASSERT_EQ(rounds, kRounds) << "the machine kept the test from running in most rounds";
    EXPECT_EQ(split, kRounds) << "reads that ended in the gap";
    EXPECT_EQ(soon, kRounds) << "reads that ended within kSoon of their last byte";
    CloseComPort(port);
}

INSTANTIATE_TEST_SUITE_P(Serial, ReadInterval,
                         ::testing::Values(Trickle{1000us, 7}, Trickle{400us, 15}),
                         [](const auto& info) {
                             return "Every" + std::to_string(info.param.spacing.count()) + "us";
                         });

// A read that the port's close or the line's hang-up ends part way through the echo.
struct EndedEarly {
    const char* name;
    std::vector<std::string> plug;
    std::int32_t baud;
    bool close; // else the plug vanishes by itself, one second after its first byte
};

class ReadEndedEarly : public PlugTest, public ::testing::WithParamInterface<EndedEarly> {
protected:
    ReadEndedEarly() : PlugTest(GetParam().plug) {}
};

// Every byte the reader took from the device comes back from its reads: the one that was ended
// gives what it had gathered.
TEST_P(ReadEndedEarly, GivesWhatItGathered) {
    const PortHandle port = Open(GetParam().baud, 20000);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    // Over a second of echo, in portions far less than kReadInterval apart.
    const std::string sent = RampPattern(3000);
    ASSERT_EQ(WriteComPort(port, sent), 3000);
    std::atomic<pid_t> readerId{0};
    std::atomic<bool> go{false};
    std::string got;
    std::uint64_t taken = 0;
    std::thread reader([&] {
        readerId = gettid();
        while (!go)
            std::this_thread::yield();
        for (std::string more; !(more = ReadComPort(port, 3000)).empty();)
            got += more;
        // The count shown leaves out this read of it.
        taken = ThreadReadBytes(gettid());
    });
    while (readerId == 0)
        std::this_thread::yield();
    const std::uint64_t before = ThreadReadBytes(readerId);
    go = true;
    if (GetParam().close) {
        // A third of the echo, taken in by the read the close then ends.
        const auto start = Clock::now();
        while (ThreadReadBytes(readerId) - before < 1000 && Since(start) < 30s)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(CloseComPort(port));
    }
    reader.join();
    EXPECT_EQ(taken - before, got.size());
    EXPECT_GE(got.size(), GetParam().close ? 1000u : 1u);
    EXPECT_LT(got.size(), sent.size());
    EXPECT_EQ(got, sent.substr(0, got.size()));
    if (!GetParam().close) {
        ASSERT_TRUE(Plug().WaitForExit(10s));
        const auto counts = Plug().Stop();
        ASSERT_TRUE(counts.has_value()) << Plug().Stderr();
        // The hang-up discards what the terminal still queued for the read: a few milliseconds
        // of echo, or more should the reader be kept from running just then, but not the second
        // of it that the read had gathered.
        EXPECT_GT(2 * got.size(), counts->sent) << "got " << got.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Serial, ReadEndedEarly,
                         ::testing::Values(EndedEarly{"Close", {"--baud", "38400"}, 38400, true},
                                           EndedEarly{"HangUp",
                                                      {"--baud", "19200", "--vanish-after", "1"},
                                                      19200,
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EchoPlug, NoDescriptorLeaksOverManyOpens) {
    const std::string& device = Plug().Device();
    const auto before = OpenDescriptors();
    for (int i = 0; i < 1000; ++i) {
        const PortHandle port = OpenComDevice(device, 115200, 100);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        ASSERT_EQ(OpenComDevice(device, 115200, 100), INVALID_HANDLE_VALUE);
        ASSERT_TRUE(CloseComPort(port));
    }
    // A port closed while a read waits in it is released when the read lets go.
    for (int i = 0; i < 20; ++i) {
        const PortHandle port = OpenComDevice(device, 115200, 60000);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        std::atomic<pid_t> readerId{0};
        std::thread reader([port, &readerId] {
            readerId = gettid();
            ReadComPort(port, 256);
        });
        while (readerId == 0)
            std::this_thread::yield();
        EXPECT_TRUE(WaitUntilBlockedIn(readerId, SYS_ppoll));
        ASSERT_TRUE(CloseComPort(port));
        reader.join();
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(EchoPlug, CloseDiscardsQueuedOutput) {
    const PortHandle port = Open(115200, 200);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    // Nothing reads the echo, so the plug soon stops reading, and output queues up behind it.
    std::atomic<std::int64_t> written{0};
    std::thread writer([&] {
        const std::string block = RampPattern(256);
        while (const std::int32_t n = WriteComPort(port, block))
            written += n;
    });
    ASSERT_TRUE(WaitUntilSettled(written, 300ms));
    const auto closing = Clock::now();
    ASSERT_TRUE(CloseComPort(port));
    writer.join();
    EXPECT_LT(Since(closing), 10s);

    // The plug goes on as far as the terminal lets it; drain its echo until it has nothing left.
    const PortHandle drain = Open(115200, 200);
    ASSERT_NE(drain, INVALID_HANDLE_VALUE);
    while (!ReadComPort(drain, 65536).empty()) {
    }
    const auto counts = Plug().Stop();
    ASSERT_TRUE(counts.has_value());
    // Kept, the queued output would all reach the plug in the end. The terminal queues 20 KB or
    // more, of which the plug's reading side holds 4 KB beyond the port's reach.
    EXPECT_LT(counts->received + 8 * 1024, static_cast<std::uint64_t>(written.load()))
        << "written " << written.load() << ", received " << counts->received;
}

// A pseudo-terminal counts no line errors: there is nothing to say, rather than zeros.
TEST_F(EchoPlug, APseudoTerminalKeepsNoLineErrorCounts) {
    const PortHandle port = Open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ComPortLineErrors(port).has_value());
    EXPECT_TRUE(CloseComPort(port));
    EXPECT_FALSE(ComPortLineErrors(port).has_value());
}

} // namespace
