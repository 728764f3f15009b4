// How a port's operations end: at a closed handle, at the close of a port they wait in, and at a
// device that has gone; on every platform (under Wine as well).
#include "PlugTest.h"
#include "ReadWait.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST_F(EchoPlug, ClosedHandleFailsAtOnceEvenAfterOtherFilesOpened) {
    const PortHandle port = Open(115200, 30000);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseComPort(port));
    EXPECT_FALSE(CloseComPort(port));
    // Files opened now may take over what the system used for the closed port.
    std::vector<std::unique_ptr<std::FILE, int (*)(std::FILE*)>> files;
    for (int i = 0; i < 8; ++i)
        files.emplace_back(std::tmpfile(), &std::fclose);
    const PortHandle reopened = Open(115200, 30000);
    ASSERT_NE(reopened, INVALID_HANDLE_VALUE);
    EXPECT_NE(reopened, port);

    for (const PortHandle handle : {port, INVALID_HANDLE_VALUE, PortHandle{123456}}) {
        const auto start = Clock::now();
        EXPECT_EQ(ReadComPort(handle, 256), "") << handle;
        EXPECT_EQ(WriteComPort(handle, RampPattern(256)), 0) << handle;
        SettleComPort(handle, 30000, 30000);
        EXPECT_LT(Since(start), 10s) << handle;
        const PortRate rate = ComPortRate(handle);
        EXPECT_FALSE(rate.taken) << handle;
        EXPECT_EQ(rate.actual, 0) << handle;
    }
}

TEST_F(StalledPlug, CloseReleasesBlockedReadAndWrite) {
    const PortHandle port = Open(115200, 60000);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    std::atomic<std::int64_t> written{0};
    std::int32_t lastWrite = -1;
    std::thread writer([&] {
        const std::string block = RampPattern(256);
        while ((lastWrite = WriteComPort(port, block)) != 0)
            written += lastWrite;
    });
    std::string read = "not yet";
    std::atomic<std::uint64_t> reader{0};
    Clock::time_point readEnded;
    std::thread reading([&] {
        reader = ThisThread();
        read = ReadComPort(port, 256);
        readEnded = Clock::now();
    });
    // Once the plug's queues are full the write stays blocked.
    EXPECT_TRUE(WaitUntilSettled(written, 300ms));
    EXPECT_GT(written.load(), 0);
    while (reader == 0)
        std::this_thread::yield();
    // Else a read that had not begun, or had ended, would fail at the closed handle all the same.
    ASSERT_TRUE(WaitUntilReadWaits(reader, Device()));

    const auto start = Clock::now();
    EXPECT_TRUE(CloseComPort(port));
    writer.join();
    reading.join();
    // The read waited in the port when it closed: the close, not its time-out, ended it.
    EXPECT_GE(readEnded, start);
    EXPECT_LT(Since(start), 10s);
    EXPECT_EQ(lastWrite, 0);
    EXPECT_EQ(read, "");
}

// Vanishes 1 s after its first byte, during the test's first read once the echo is in.
class VanishingPlug : public PlugTest {
protected:
    VanishingPlug() : PlugTest({"--vanish-after", "1"}) {}
};

// The port says it has gone once the device has, and not before; a closed handle is no port.
TEST_F(VanishingPlug, ReadsAndWritesFailAtOnceOnceTheDeviceIsGone) {
    const PortHandle port = Open(115200, 20000);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const std::string block = RampPattern(256);
    ASSERT_EQ(WriteComPort(port, block), 256);
    EXPECT_EQ(ReadBytes(port, 256), block);
    EXPECT_FALSE(ComPortGone(port));
    const auto start = Clock::now();
    EXPECT_EQ(ReadComPort(port, 256), "");
    EXPECT_LT(Since(start), 10s);
    for (int i = 0; i < 3; ++i) {
        const auto again = Clock::now();
        EXPECT_EQ(ReadComPort(port, 256), "");
        EXPECT_EQ(WriteComPort(port, RampPattern(256)), 0);
        EXPECT_LT(Since(again), 10s);
    }
    EXPECT_TRUE(ComPortGone(port));
    EXPECT_TRUE(CloseComPort(port));
    EXPECT_FALSE(ComPortGone(port));
}

} // namespace
