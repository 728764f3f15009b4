// Why a port will not open: the line ComOpenNote() gives after each kind of refusal.
#include "TerminalTest.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// What an open said, and whether it opened (the port is closed again at once).
struct Attempt {
    bool opened = false;
    std::string note;
};

constexpr uid_t kNobody = 65534;

Attempt TryOpen(const std::string& device) {
    const PortHandle port = OpenComDevice(device, 19200, 100);
    Attempt attempt{port != INVALID_HANDLE_VALUE, ComOpenNote()};
    CloseComPort(port);
    return attempt;
}

// The same, by a user with no rights of its own (nobody, in no group), as a technician who is
// not in the dialout group.
Attempt TryOpenUnprivileged(const std::string& device) {
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("no pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        const Attempt attempt = TryOpen(device);
        const std::string report = (attempt.opened ? "1" : "0") + attempt.note;
        [[maybe_unused]] auto ignored = write(out[1], report.data(), report.size());
        _exit(0);
    }
    close(out[1]);
    std::string report;
    char buffer[1024];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    EXPECT_EQ(ExitStatus(child), 0) << "could not become nobody";
    return {report.starts_with('1'), report.empty() ? report : report.substr(1)};
}

// A refused open: what it is given, by whom, and what its line must say.
struct Scene {
    std::string device;
    bool unprivileged = false;
    std::vector<std::string> says;
    std::shared_ptr<void> keep; // what must live while the port is tried
};

struct RefusalCase {
    const char* name;
    std::function<Scene()> make;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhyInItsOwnLine) {
    if (geteuid() != 0)
        GTEST_SKIP() << "sets devices' owners and runs as nobody, which needs root";
    const Scene scene = GetParam().make();
    const Attempt attempt =
        scene.unprivileged ? TryOpenUnprivileged(scene.device) : TryOpen(scene.device);
    EXPECT_FALSE(attempt.opened);
    EXPECT_EQ(attempt.note.find('\n'), std::string::npos);
    for (const std::string& words : scene.says)
        EXPECT_NE(attempt.note.find(words), std::string::npos)
            << "'" << words << "' not in: " << attempt.note;
}

// A terminal whose device is set to `mode`, in the group dialout; the test's process holds its
// master, as a virtual plug does.
std::shared_ptr<Terminal> TerminalWithMode(mode_t mode) {
    auto terminal = std::make_shared<Terminal>();
    const group* dialout = getgrnam("dialout");
    EXPECT_NE(dialout, nullptr);
    EXPECT_EQ(chown(terminal->Path().c_str(), 0, dialout != nullptr ? dialout->gr_gid : 0), 0);
    EXPECT_EQ(chmod(terminal->Path().c_str(), mode), 0);
    return terminal;
}

// A terminal that another process holds as `mode` says.
Scene Held(Holder::Mode mode, bool unprivileged, std::vector<std::string> says) {
    const auto terminal = TerminalWithMode(0666);
    const auto holder = std::make_shared<Holder>(terminal->Path(), mode);
    EXPECT_TRUE(holder->Held());
    const std::string pid = "(pid " + std::to_string(holder->Pid()) + ")";
    for (std::string& words : says) {
        if (words == "PID")
            words = pid;
    }
    return {terminal->Path(), unprivileged, std::move(says),
            std::make_shared<std::pair<std::shared_ptr<Terminal>, std::shared_ptr<Holder>>>(
                terminal, holder)};
}

INSTANTIATE_TEST_SUITE_P(
    Serial, Refusal,
    ::testing::Values(
        RefusalCase{
            "NoSuchDevice",
            [] {
                return Scene{"/dev/ttyBremNone", false, {"No such device", "COM field"}, nullptr};
            }},
        RefusalCase{"NotASerialPort",
                    [] {
                        return Scene{"/dev/null", false, {"Not a serial port"}, nullptr};
                    }},
        RefusalCase{"PermissionDenied",
                    [] {
                        const auto terminal = TerminalWithMode(0660);
                        return Scene{terminal->Path(),
                                     true,
                                     {"Permission denied", "group dialout",
                                      "sudo usermod -aG dialout $USER", "log in again"},
                                     terminal};
                    }},
        RefusalCase{"OwnerOnly",
                    [] {
                        const auto terminal = TerminalWithMode(0600);
                        return Scene{terminal->Path(),
                                     true,
                                     {"Permission denied", "only its owner", "root"},
                                     terminal};
                    }},
        RefusalCase{"InUse",
                    [] {
                        return Held(Holder::Mode::Plain, false,
                                    {"In use by another program: ", "PID", "Close it"});
                    }},
        RefusalCase{"InUseInExclusiveMode",
                    [] {
                        return Held(Holder::Mode::Exclusive, false,
                                    {"In use by another program, in exclusive mode", "PID"});
                    }},
        RefusalCase{"ExclusiveModeOfAnUnseenProgram",
                    [] {
                        return Held(Holder::Mode::Exclusive, true,
                                    {"Held in exclusive mode by another program", "Run as root"});
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A program killed while it held a pseudo-terminal in exclusive mode leaves the mode set, and the
// terminal lives on with its master.
class KilledHolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "tries the port as root and as nobody";
        ASSERT_EQ(chmod(terminal_.Path().c_str(), 0666), 0);
        Holder holder(terminal_.Path(), Holder::Mode::Exclusive);
        ASSERT_TRUE(holder.Held());
        holder.Kill();
    }

    Terminal terminal_;
};

TEST_F(KilledHolder, LeavesAModeThatRootClearsSayingSo) {
    const Attempt unprivileged = TryOpenUnprivileged(terminal_.Path());
    EXPECT_FALSE(unprivileged.opened);
    EXPECT_NE(unprivileged.note.find("Held in exclusive mode"), std::string::npos)
        << unprivileged.note;

    const Attempt root = TryOpen(terminal_.Path());
    EXPECT_TRUE(root.opened) << root.note;
    EXPECT_NE(root.note.find("left in exclusive mode by a program that has ended"),
              std::string::npos)
        << root.note;
    // Cleared for good: the next open, anyone's, says nothing.
    const Attempt after = TryOpenUnprivileged(terminal_.Path());
    EXPECT_TRUE(after.opened) << after.note;
    EXPECT_EQ(after.note, "");
}

// A far end (a virtual plug) that nobody runs: a pseudo-terminal whose master a process of that
// user holds until this object ends.
class NobodysFarEnd {
public:
    NobodysFarEnd() {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("no pipe");
        child_ = fork();
        if (child_ == 0) {
            close(out[0]);
            // Dumpable again after the change of user, so that its own user may inspect it.
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
                prctl(PR_SET_DUMPABLE, 1) != 0)
                _exit(2);
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
                _exit(3);
            const std::string path = ptsname(master);
            [[maybe_unused]] auto ignored = write(out[1], path.data(), path.size());
            close(out[1]);
            pause();
            _exit(0);
        }
        close(out[1]);
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        close(out[0]);
        if (n > 0)
            path_.assign(buffer, static_cast<std::size_t>(n));
    }
    ~NobodysFarEnd() {
        kill(child_, SIGKILL);
        ExitStatus(child_);
    }
    NobodysFarEnd(const NobodysFarEnd&) = delete;
    NobodysFarEnd& operator=(const NobodysFarEnd&) = delete;

    const std::string& Path() const { return path_; }
    pid_t Pid() const { return child_; }

private:
    pid_t child_ = -1;
    std::string path_;
};

TEST(KilledHolderOfNobodysPort, NamesTheFarEndThatFreesIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "runs the far end as nobody, which needs root";
    const NobodysFarEnd farEnd;
    ASSERT_FALSE(farEnd.Path().empty());
    {
        Holder holder(farEnd.Path(), Holder::Mode::Exclusive);
        ASSERT_TRUE(holder.Held());
        holder.Kill();
    }
    const Attempt attempt = TryOpenUnprivileged(farEnd.Path());
    EXPECT_FALSE(attempt.opened);
    EXPECT_NE(attempt.note.find("Held in exclusive mode"), std::string::npos) << attempt.note;
    EXPECT_NE(attempt.note.find("(pid " + std::to_string(farEnd.Pid()) +
                                "), which provides the "
                                "port, frees it"),
              std::string::npos)
        << attempt.note;
}

TEST(ComOpenNote, IsEmptyAfterAPlainOpenAndBelongsToTheCallingThread) {
    Terminal terminal;
    EXPECT_FALSE(TryOpen("/dev/null").opened);
    std::string otherThread = "unset";
    std::thread([&] { otherThread = ComOpenNote(); }).join();
    EXPECT_EQ(otherThread, "");
    const Attempt attempt = TryOpen(terminal.Path());
    EXPECT_TRUE(attempt.opened);
    EXPECT_EQ(attempt.note, "");
}

} // namespace
