// Why a port will not open: the line ComOpenNote() gives after each kind of refusal.
#include "OpenAttempt.h"

#include <grp.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A refused open: what it is given, and what its line must say.
struct Scene {
    std::string device;
    std::vector<std::string> says;
    std::shared_ptr<void> keep; // what must live while the port is tried
};

struct RefusalCase {
    const char* name;
    // Tried by nobody, whom only root may become (and set the scene's devices' owners for). The
    // others are tried by this user, whoever it is.
    bool byNobody;
    std::function<Scene()> make;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhyInItsOwnLine) {
    if (GetParam().byNobody && geteuid() != 0)
        GTEST_SKIP() << "sets devices' owners and runs as nobody, which needs root";
    const Scene scene = GetParam().make();
    const Attempt attempt =
        GetParam().byNobody ? TryOpenUnprivileged(scene.device) : TryOpen(scene.device);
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

// A terminal that another process holds as `mode` says, open to all users (its owner may set
// that, root or not).
Scene Held(Holder::Mode mode, std::vector<std::string> says) {
    const auto terminal = std::make_shared<Terminal>();
    EXPECT_EQ(chmod(terminal->Path().c_str(), 0666), 0);
    const auto holder = std::make_shared<Holder>(terminal->Path(), mode);
    EXPECT_TRUE(holder->Held());
    const std::string pid = "(pid " + std::to_string(holder->Pid()) + ")";
    for (std::string& words : says) {
        if (words == "PID")
            words = pid;
    }
    return {terminal->Path(), std::move(says),
            std::make_shared<std::pair<std::shared_ptr<Terminal>, std::shared_ptr<Holder>>>(
                terminal, holder)};
}

INSTANTIATE_TEST_SUITE_P(
    Serial, Refusal,
    ::testing::Values(
        RefusalCase{"NoSuchDevice", false,
                    [] {
                        return Scene{"/dev/ttyBremNone", {"No such device", "COM field"}, nullptr};
                    }},
        RefusalCase{"NotASerialPort", false,
                    [] {
                        return Scene{"/dev/null", {"Not a serial port"}, nullptr};
                    }},
        RefusalCase{"PermissionDenied", true,
                    [] {
                        const auto terminal = TerminalWithMode(0660);
                        return Scene{terminal->Path(),
                                     {"Permission denied", "group dialout",
                                      "sudo usermod -aG dialout $USER", "log in again"},
                                     terminal};
                    }},
        RefusalCase{"OwnerOnly", true,
                    [] {
                        const auto terminal = TerminalWithMode(0600);
                        return Scene{terminal->Path(),
                                     {"Permission denied", "only its owner", "root"},
                                     terminal};
                    }},
        RefusalCase{"InUse", false,
                    [] {
                        return Held(Holder::Mode::Plain,
                                    {"In use by another program: ", "PID", "Close it"});
                    }},
        RefusalCase{"InUseInExclusiveMode", false,
                    [] {
                        return Held(Holder::Mode::Exclusive,
                                    {"In use by another program, in exclusive mode", "PID"});
                    }},
        RefusalCase{"ExclusiveModeOfAnUnseenProgram", true,
                    [] {
                        return Held(Holder::Mode::Exclusive,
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

// A pseudo-terminal in exclusive mode whose holder this user may not inspect: the line says what
// the look saw, that such a program may hold it, and not that one was killed.
TEST(UninspectableHolder, IsSaidToMayHoldThePort) {
    if (geteuid() != 0)
        GTEST_SKIP() << "runs the scene as nobody, which needs root";
    const std::string report = InChild(kNobody, [] {
        const Terminal terminal; // its far end: this process, which nobody may inspect
        const Holder holder(terminal.Path(), Holder::Mode::UninspectableExclusive);
        if (!holder.Held())
            return std::string("no holder");
        const Attempt attempt = TryOpen(terminal.Path());
        return (attempt.opened ? "opened " : "(pid " + std::to_string(holder.Pid()) + ") ") +
               attempt.note;
    });
    ASSERT_TRUE(report.starts_with("(pid ")) << report;
    const std::string pid = report.substr(0, report.find(')') + 1);
    EXPECT_NE(report.find(pid + ", which this user may not inspect, may hold it"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("killed"), std::string::npos) << report;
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
