// The port operations through a loop-back plug, on every platform (under Wine as well): the
// names, the reads and their time-outs, the rates.
#include "PlugTest.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

TEST(PortNames, NumbersNameTheSystemsDevices) {
#ifdef _WIN32
    EXPECT_EQ(ComPortDeviceName(5), "\\\\.\\COM5");
    EXPECT_EQ(ComPortDeviceName(12), "\\\\.\\COM12");
    EXPECT_EQ(ComPortDeviceName(-1), "\\\\.\\COM-1");
#else
    EXPECT_EQ(ComPortDeviceName(1), "/dev/ttyS0");
    EXPECT_EQ(ComPortDeviceName(12), "/dev/ttyS11");
#endif
}

TEST(PortNames, PortsZeroAndBelowDoNotOpenAndSaySo) {
#ifdef _WIN32
    const std::string missing = "Not found: ";
#else
    const std::string missing = "No such device: ";
#endif
    for (const std::int32_t port : {0, -1, INT32_MIN}) {
        EXPECT_EQ(OpenComPort(port, 19200, 100), INVALID_HANDLE_VALUE) << port;
        EXPECT_EQ(ComOpenNote().rfind(missing, 0), 0u) << ComOpenNote();
    }
}

std::string FileContent(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(DeviceFiles, RegularFileIsRefusedAndLeftAsItWas) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("brem-not-a-port-" + std::to_string(std::random_device{}()));
    const std::string content = "not a port\n" + RampPattern(256);
    std::ofstream(path, std::ios::binary) << content;
    const auto modified = std::filesystem::last_write_time(path);
    EXPECT_EQ(OpenComDevice(path.string(), 19200, 100), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileContent(path), content);
    EXPECT_EQ(std::filesystem::last_write_time(path), modified);
    std::filesystem::remove(path);
}

TEST_F(EchoPlug, AllByteValuesComeBackUnchanged) {
    const PortHandle port = Open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const std::string all = RampPattern(256);
    ASSERT_EQ(WriteComPort(port, all), 256);
    // A read never returns more than it was asked for. A real UART may hand the echo over in
    // pieces with a gap between them that ends the read sooner (a busy virtual machine's 16550
    // did, after 16 bytes): what it returns begins the echo all the same.
    const std::string first = ReadComPort(port, 100);
    EXPECT_FALSE(first.empty());
    EXPECT_LE(first.size(), 100u);
    EXPECT_EQ(first + ReadBytes(port, all.size() - first.size()), all);
}

TEST_F(EchoPlug, EmptyReadTakesTheReadTimeOut) {
    const PortHandle port = Open(115200, 100);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const auto start = Clock::now();
    EXPECT_EQ(ReadComPort(port, 256), "");
    EXPECT_GE(Since(start), 100ms);
    EXPECT_LT(Since(start), 10s);
}

// A read given a shorter limit than the port's time-out ends at it, with the bytes it has; a
// longer one ends at the port's time-out.
TEST_F(EchoPlug, ReadWithinEndsAtTheSoonerLimit) {
    const PortHandle port = Open(115200, 1000);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    auto start = Clock::now();
    EXPECT_EQ(ReadComPortWithin(port, 256, 50), "");
    EXPECT_GE(Since(start), 50ms);
    EXPECT_LT(Since(start), 900ms);
    const std::string burst = RampPattern(10);
    ASSERT_EQ(WriteComPort(port, burst), 10);
    EXPECT_EQ(ReadComPortWithin(port, 256, 500), burst);
    start = Clock::now();
    EXPECT_EQ(ReadComPortWithin(port, 256, 60000), "");
    EXPECT_GE(Since(start), 1000ms);
    EXPECT_LT(Since(start), 10s);
    EXPECT_EQ(ReadComPortWithin(INVALID_HANDLE_VALUE, 256, 50), "");
}

TEST_F(EchoPlug, BurstReturnsSoonAfterItsLastByte) {
    const PortHandle port = Open(115200, 30000);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const std::string burst = RampPattern(10);
    ASSERT_EQ(WriteComPort(port, burst), 10);
    const auto start = Clock::now();
    EXPECT_EQ(ReadComPort(port, 256), burst);
    // The read waits kReadInterval for more after the last byte, but not for its time-out.
    EXPECT_GE(Since(start), kReadInterval);
    EXPECT_LT(Since(start), 10s);
}

TEST_F(PacedPlug, ReadEndsAtItsTimeOutWhileBytesKeepComing) {
    const PortHandle port = Open(38400, 200);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const std::string sent = RampPattern(2 * kBytesPerSecond);
    ASSERT_EQ(WriteComPort(port, sent), 2 * kBytesPerSecond);
    // The plug sends a few bytes every 2 ms, far less than kReadInterval apart, for two seconds.
    // Each read asks for all that is still to come and must end at its time-out all the same (or
    // sooner, should a busy machine delay the plug for more than kReadInterval).
    std::string got;
    const auto start = Clock::now();
    while (Since(start) < 1500ms) {
        const auto began = Clock::now();
        got += ReadComPort(port, static_cast<std::int32_t>(sent.size() - got.size()));
        EXPECT_LT(Since(began), 700ms);
    }
    EXPECT_LT(got.size(), sent.size());
    EXPECT_EQ(got, sent.substr(0, got.size()));
}

TEST_F(EchoPlug, SecondOpenFailsUntilTheFirstIsClosed) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine does not refuse a second open of a COM port";
#endif
    const PortHandle first = Open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseComPort(first));
    EXPECT_NE(Open(), INVALID_HANDLE_VALUE);
}

// Rates of 0 and below are refused, as no line runs at them; 250000 is no standard rate.
class BaudRates : public PlugTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(BaudRates, PortOpensAndPassesData) {
    const PortHandle port = Open(GetParam());
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const PortRate rate = ComPortRate(port);
#ifdef _WIN32
    // What Wine's driver makes of these rates is its own affair; the result is shown, not judged.
    RecordProperty("taken", rate.taken ? "yes" : "no");
    RecordProperty("actual", std::to_string(rate.actual));
#else
    // A pseudo-terminal takes any positive rate, and keeps its old one for the others.
    EXPECT_EQ(rate.taken, GetParam() > 0);
    EXPECT_GT(rate.actual, 0);
    if (GetParam() > 0) {
        EXPECT_EQ(rate.actual, GetParam());
    }
#endif
    const std::string block = RampPattern(256);
    ASSERT_EQ(WriteComPort(port, block), 256);
    EXPECT_EQ(ReadBytes(port, 256), block);
}

INSTANTIATE_TEST_SUITE_P(Serial, BaudRates, ::testing::Values(0, -1, 250000));

} // namespace
