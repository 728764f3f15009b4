// What only Linux shows of an open port: a transfer that a close or a hang-up ends, the
// descriptors and the queues the port leaves behind, and the counts a pseudo-terminal keeps.
#include "LineErrors.h"
#include "TerminalTest.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

std::size_t OpenDescriptors() {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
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
    const std::string& device = Device();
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
