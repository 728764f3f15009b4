// Files that only share the port's name: a plain file, or another devpts instance's
// pseudo-terminal of the same number, held in another user's own mount namespace, refuse root's
// open of the free port nothing.
#include "OpenAttempt.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

namespace {

enum class Namesake { PlainFile, OtherInstancesTerminal };

// A process of nobody's that holds, in a user and mount namespace of its own, a file at the very
// path of the pseudo-terminal `path` (number `index`).
bool WriteFile(const char* path, const std::string& text) {
    const int file = open(path, O_WRONLY | O_CLOEXEC);
    const bool written =
        file >= 0 && write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (file >= 0)
        close(file);
    return written;
}

class NamesakeHolder {
public:
    NamesakeHolder(const std::string& path, int index, Namesake kind) {
        int ready[2];
        if (pipe(ready) != 0)
            throw std::runtime_error("no pipe");
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            CloseAllBut({ready[1]});
            const char held = Hold(path, index, kind) ? 'y' : 'n';
            [[maybe_unused]] auto ignored = write(ready[1], &held, 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char held = 'n';
        held_ = child_ > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
        close(ready[0]);
    }
    ~NamesakeHolder() {
        kill(-child_, SIGKILL);
        kill(child_, SIGKILL);
        ExitStatus(child_);
    }
    NamesakeHolder(const NamesakeHolder&) = delete;
    NamesakeHolder& operator=(const NamesakeHolder&) = delete;

    bool Held() const { return held_; }
    // Whether this process may look through the holder's descriptors, as the look must here.
    bool Inspectable() const {
        std::ifstream info("/proc/" + std::to_string(child_) + "/fdinfo/0");
        std::string line;
        return static_cast<bool>(std::getline(info, line));
    }

private:
    static bool Hold(const std::string& path, int index, Namesake kind) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
            prctl(PR_SET_DUMPABLE, 1) != 0 || unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        if (kind == Namesake::PlainFile) {
            // A file is made only by a user that the namespace maps: this one, as itself.
            const std::string self = std::to_string(kNobody) + " " + std::to_string(kNobody) + " 1";
            if (!WriteFile("/proc/self/setgroups", "deny") ||
                !WriteFile("/proc/self/uid_map", self) || !WriteFile("/proc/self/gid_map", self) ||
                mount("none", "/dev/pts", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                return false;
            return open(path.c_str(), O_CREAT | O_RDWR, 0600) >= 0;
        }
        // Each open of the multiplexer makes the lowest number that is free.
        if (mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0600") != 0)
            return false;
        std::vector<int> masters;
        for (int made = -1; made < index;) {
            masters.push_back(open("/dev/pts/ptmx", O_RDWR | O_NOCTTY));
            if (masters.back() < 0 || ioctl(masters.back(), TIOCGPTN, &made) != 0 ||
                unlockpt(masters.back()) != 0)
                return false;
        }
        // The masters stay with a process of their own, as with a terminal emulator and its
        // shell: the holder of the pseudo-terminal is no far end of it.
        if (setpgid(0, 0) != 0)
            return false;
        if (fork() == 0) {
            pause();
            _exit(0);
        }
        for (const int master : masters)
            close(master);
        return open(path.c_str(), O_RDWR | O_NOCTTY) >= 0;
    }

    pid_t child_ = -1;
    bool held_ = false;
};

class Namesakes : public ::testing::TestWithParam<Namesake> {};

TEST_P(Namesakes, RefuseNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "runs the namesake's holder as nobody, which needs root";
    Terminal terminal;
    const int index = std::stoi(terminal.Path().substr(terminal.Path().rfind('/') + 1));
    const NamesakeHolder namesake(terminal.Path(), index, GetParam());
    if (!namesake.Held())
        GTEST_SKIP() << "no user namespace can be made here (the kernel refuses them, or a "
                        "sanitizer's thread keeps the process from making one)";
    ASSERT_TRUE(namesake.Inspectable());
    const Attempt attempt = TryOpen(terminal.Path());
    EXPECT_TRUE(attempt.opened) << attempt.note;
    EXPECT_EQ(attempt.note, "");
}

INSTANTIATE_TEST_SUITE_P(Serial, Namesakes,
                         ::testing::Values(Namesake::PlainFile, Namesake::OtherInstancesTerminal),
                         [](const auto& info) {
                             return info.param == Namesake::PlainFile ? "PlainFile"
                                                                      : "OtherInstancesTerminal";
                         });

} // namespace
