// The settle before a test: what the line still sends of an earlier test is thrown away until the
// line falls quiet, and a line that never does ends it at its bound (half a second, as Start has
// it); on every platform (under Wine as well).
#include "PlugTest.h"

#include <string>

namespace {

constexpr std::uint32_t kStartQuietMs = 20;
constexpr std::uint32_t kStartMostMs = 500;

// The far end is still sending, after the open, the echo of an earlier test: the open's own flush
// came too early for it, so only the settle can keep it out of the next test.
class EchoStillComing : public PacedPlug {
protected:
    // Opens the port with `echo` bytes of the earlier test on their way, a tenth of a second of it
    // already in.
    PortHandle OpenWithEchoComing(std::size_t echo) {
        const PortHandle port = Open(38400, 100);
        EXPECT_NE(port, INVALID_HANDLE_VALUE);
        EXPECT_EQ(WriteComPort(port, RampPattern(echo)), static_cast<std::int32_t>(echo));
        EXPECT_EQ(ReadBytes(port, kBytesPerSecond / 10), RampPattern(kBytesPerSecond / 10));
        return port;
    }

    // Whether the next test gets exactly its own bytes: a stale byte would show as a wrong byte
    // in the block, or as one left over after it.
    static bool NextTestGetsItsOwn(PortHandle port) {
        const std::string block(256, '\xA5');
        return WriteComPort(port, block) == 256 && ReadBytes(port, 256) == block &&
               ReadComPort(port, 256).empty();
    }
};

// The quiet ends the settle, however far off its bound, and not before the echo is over.
TEST_F(EchoStillComing, NoEchoOfAnEarlierTestArrivesAfterSettling) {
    // A quarter of a second of echo still to come.
    const PortHandle port = OpenWithEchoComing(kBytesPerSecond / 10 + kBytesPerSecond / 4);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const auto start = Clock::now();
    SettleComPort(port, kStartQuietMs, 60000);
    EXPECT_LT(Since(start), 10s);
    EXPECT_TRUE(NextTestGetsItsOwn(port));
}

TEST_F(EchoStillComing, SettleEndsAtItsBoundOnALineThatNeverFallsQuiet) {
    // Two seconds of echo: a settle that waited for the quiet would take them all.
    const PortHandle port = OpenWithEchoComing(2 * kBytesPerSecond);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const auto start = Clock::now();
    SettleComPort(port, kStartQuietMs, kStartMostMs);
    const auto took = Since(start);
    EXPECT_GE(took, std::chrono::milliseconds(kStartMostMs));
    // A second to spare for a busy machine, and still short of the echo's end.
    EXPECT_LT(took, std::chrono::milliseconds(kStartMostMs) + 1s);
    // The line was still sending: the bound, not the quiet, ended the settle.
    EXPECT_FALSE(ReadComPort(port, 256).empty());
}

} // namespace
