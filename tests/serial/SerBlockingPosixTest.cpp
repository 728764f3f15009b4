// What only Linux shows of the port operations: the terminal's settings, descriptors, queues.
#include "PlugTest.h"

// The kernel's termios2 shows the speed as a number; glibc's <termios.h> must stay out.
#include <asm/termbits.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

// A new pseudo-terminal, in the state a new one starts in, whose master side the test holds
// (as a device's far end).
class Terminal {
public:
    Terminal() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        path_ = ptsname(master_);
    }
    ~Terminal() { close(master_); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    const std::string& Path() const { return path_; }

    // The master side reads and sets the settings of the terminal itself.
    termios2 Line() const {
        termios2 line{};
        EXPECT_EQ(ioctl(master_, TCGETS2, &line), 0);
        return line;
    }
    void SetLine(const termios2& line) const { ASSERT_EQ(ioctl(master_, TCSETS2, &line), 0); }

    void Write(const std::string& data) const {
        ASSERT_EQ(write(master_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }

    // Reads what the port sends until `size` bytes have come or 5 s have passed.
    std::string Read(std::size_t size) const {
        const auto start = Clock::now();
        std::string got;
        char buffer[4096];
        pollfd fd{master_, POLLIN, 0};
        while (got.size() < size && Since(start) < 5s && poll(&fd, 1, 100) >= 0) {
            const ssize_t n = read(master_, buffer, std::min(sizeof buffer, size - got.size()));
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int master_;
    std::string path_;
};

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

    const std::string all = Pattern(256);
    terminal_.Write(all);
    EXPECT_EQ(ReadBytes(port_, 256), all);
    ASSERT_EQ(WriteComPort(port_, all), 256);
    EXPECT_EQ(terminal_.Read(256), all);
}

INSTANTIATE_TEST_SUITE_P(Serial, HostileTerminal, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "RtsCts" : "NoRtsCts"; });

struct BaudCase {
    std::int32_t asked;
    speed_t expected; // 0: the speed the line had before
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
    const std::string block = Pattern(256);
    terminal.Write(block);
    EXPECT_EQ(ReadBytes(port, 256), block);
    CloseComPort(port);
}

INSTANTIATE_TEST_SUITE_P(Serial, SpeedOfLine,
                         ::testing::Values(BaudCase{9600, 9600}, BaudCase{250000, 250000},
                                           BaudCase{1234567, 1234567}, BaudCase{0, 0},
                                           BaudCase{-1, 0}));

TEST(DeviceFiles, OnlyTerminalsOpen) {
    EXPECT_EQ(OpenComDevice("/nonexistent/ttyS0", 19200, 100), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenComDevice("/dev/null", 19200, 100), INVALID_HANDLE_VALUE);
}

TEST_F(EchoPlug, NoDescriptorLeaksOverManyOpens) {
    const std::string& device = Plug().Device();
    const auto before = OpenDescriptors();
    for (int i = 0; i < 1000; ++i) {
        const PortHandle port = OpenComDevice(device, 115200, 100);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        ASSERT_EQ(OpenComDevice(device, 115200, 100), INVALID_HANDLE_VALUE);
        ASSERT_TRUE(CloseComPort(port));
    }
    // A port closed while a read holds it is released when the read lets go.
    for (int i = 0; i < 20; ++i) {
        const PortHandle port = OpenComDevice(device, 115200, 60000);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        std::thread reader([port] { ReadComPort(port, 256); });
        std::this_thread::yield();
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
        const std::string block = Pattern(256);
        while (const std::int32_t n = WriteComPort(port, block))
            written += n;
    });
    ASSERT_TRUE(WaitUntilSettled(written, 300ms));
    const auto closing = Clock::now();
    ASSERT_TRUE(CloseComPort(port));
    writer.join();
    EXPECT_LT(Since(closing), 1s);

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

} // namespace
