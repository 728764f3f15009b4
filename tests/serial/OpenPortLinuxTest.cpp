// What the open does to a terminal on Linux: its settings, its speed, and what it refuses.
#include "TerminalTest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

// A port opened on a terminal set up as unfavourably as a new or misused one can be.
class HostileTerminal : public ::testing::TestWithParam<bool> {
protected:
    // Sets every input, output and local flag that a raw line must lack, along with 7 data bits,
    // parity and two stop bits, so each check in the test sees one setting that the open had to
    // undo.
    void SetUp() override {
        termios2 line = terminal_.Line();
        line.c_iflag |= IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | INPCK;
        line.c_oflag |= OPOST | ONLCR;
        line.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
        // CLOCAL and CRTSCTS are cleared together with CSIZE, so the parameter alone decides
        // whether flow control is on when the open begins.
        line.c_cflag = (line.c_cflag & ~(CSIZE | CLOCAL | CRTSCTS)) | CS7 | PARENB | CSTOPB;
        // With the parameter true, the open must leave CRTSCTS set instead of clearing it along
        // with the rest.
        if (RtsCts())
            line.c_cflag |= CRTSCTS;
        terminal_.SetLine(line);
    }
    // Runs after every test, including one stopped by an ASSERT after its open, so a port opened
    // here is always closed.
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
    // Masking size, parity and stop bits together must leave exactly CS8: eight data bits, no
    // parity and one stop bit.
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, RtsCts());
    EXPECT_EQ(line.c_ospeed, 19200u);

    // The 256-byte block must come back unchanged in each direction; any translation left on, such
    // as ISTRIP or ONLCR, would alter some of its bytes.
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

// The line starts at 4800, so a refused rate shows up as a speed that stayed at 4800.
TEST_P(SpeedOfLine, IsTheRateAskedForOrStaysAsItWas) {
    Terminal terminal;
    termios2 before = terminal.Line();
    // Both the output and input speed fields are cleared before B4800 is set, so both read 4800.
    before.c_cflag = (before.c_cflag & ~(CBAUD | CIBAUD)) | B4800;
    terminal.SetLine(before);

    const PortHandle port = OpenComDevice(terminal.Path(), GetParam().asked, 200);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const termios2 line = terminal.Line();
    // An expected value of 0 means the old speed is kept. For example, BaudCase{-1, 0} expects
    // 4800 on both speeds and rate.taken false.
    const speed_t expected = GetParam().expected != 0 ? GetParam().expected : 4800;
    EXPECT_EQ(line.c_ospeed, expected);
    EXPECT_EQ(line.c_ispeed, expected);
    // B0 in a line's speed means hang up, so a refused rate must never leave it.
    EXPECT_NE(line.c_cflag & CBAUD, static_cast<tcflag_t>(B0));
    const PortRate rate = ComPortRate(port);
    EXPECT_EQ(rate.taken, GetParam().expected != 0);
    EXPECT_EQ(rate.actual, expected);
    const std::string block = RampPattern(256);
    terminal.Write(block);
    EXPECT_EQ(ReadBytes(port, 256), block);
    CloseComPort(port);
}

// 1234567 is no standard rate, yet it is expected to be taken as asked. The last case is
// 4,000,000,000 − 4,294,967,296 = −294,967,296.
INSTANTIATE_TEST_SUITE_P(Serial, SpeedOfLine,
                         ::testing::Values(BaudCase{9600, 9600}, BaudCase{250000, 250000},
                                           BaudCase{1234567, 1234567}, BaudCase{0, 0},
                                           BaudCase{-1, 0},
                                           // 4,000,000,000 in 32 bits
                                           BaudCase{-294967296, 0}));

// The pid in the name keeps concurrent test processes apart, and equal arguments give an equal
// path, which lets IsRefused recognise the fifo that make created.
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
    // Only the fifo is a file that the test itself made, so only that path is removed.
    if (path == TempPath("fifo"))
        unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Serial, NotAPort,
    ::testing::Values(NoPort{"Missing", [] { return std::string("/nonexistent/ttyS0"); }},
                      NoPort{"Directory", [] { return ::testing::TempDir(); }},
                      NoPort{"DevNull", [] { return std::string("/dev/null"); }},
                      NoPort{"Fifo",
                             [] {
                                 const std::string fifo = TempPath("fifo");
                                 // A file left at this path by an earlier process with the same
                                 // pid would make mkfifo fail.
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
        // /dev/tty is opened first, so exit codes 10 to 12 tell a missing controlling terminal
        // apart from exit 1, an open that wrongly succeeded.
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
    // The holder ended with its scope, so this open succeeds only if the refusal was caused by the
    // holder alone.
    const PortHandle port = OpenComDevice(terminal.Path(), 19200, 100);
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << ComOpenNote();
    CloseComPort(port);
}

TEST(Exclusive, TerminalInExclusiveModeIsRefusedEvenAsRootAndKeepsTheMode) {
    Terminal terminal;
    // This descriptor is opened before the holder sets exclusive mode, since a later open could be
    // refused; the test uses it to read and clear the mode.
    const int mine = open(terminal.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(mine, 0);
    {
        const Holder holder(terminal.Path(), Holder::Mode::Exclusive);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(OpenComDevice(terminal.Path(), 19200, 100), INVALID_HANDLE_VALUE)
            << (geteuid() == 0 ? "as root" : "not as root");
        // The refused open must leave the exclusive mode as it found it, set.
        int exclusive = 0;
        EXPECT_EQ(ioctl(mine, TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0);
        // Clearing the mode here means the final open depends only on the holder being gone.
        ASSERT_EQ(ioctl(mine, TIOCNXCL), 0);
    }
    close(mine);
    const PortHandle port = OpenComDevice(terminal.Path(), 19200, 100);
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << ComOpenNote();
    CloseComPort(port);
}

} // namespace
