// Other programs that reach the port past its name: a hidden reader is either refused with the
// true reason or named as having read from the port during the test, and a file or another
// pseudo-terminal that only shares the port's name refuses nothing.
#include "OpenAttempt.h"
#include "PortWatch.h"

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

namespace {

enum class Way { ControllingTerminal, InFlight, OtherMountNamespace, Uninspectable };

// Where a reader of that pid binds the port in a mount namespace of its own.
std::string BoundPath(pid_t pid) {
    return "/tmp/brem-bound-" + std::to_string(pid);
}

// The message that sends or takes one descriptor over a Unix socket: one byte, and room for it.
struct DescriptorMessage {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    DescriptorMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

void Pass(int socket, int fd) {
    DescriptorMessage sent;
    cmsghdr* part = CMSG_FIRSTHDR(&sent.message);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(part), &fd, sizeof fd);
    [[maybe_unused]] auto ignored = sendmsg(socket, &sent.message, 0);
}

int Take(int socket) {
    DescriptorMessage taken;
    int fd = -1;
    if (recvmsg(socket, &taken.message, 0) > 0 && CMSG_FIRSTHDR(&taken.message) != nullptr)
        std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&taken.message)), sizeof fd);
    return fd;
}

// Makes the port at `path` reachable in the way `way` says, holding no descriptor of it that
// the port's name would show; gives the descriptor to read with once told to, or -1.
std::function<int()> Hide(const std::string& path, Way way) {
    switch (way) {
    case Way::ControllingTerminal: {
        // A session leader's first terminal opened without O_NOCTTY becomes its own.
        if (setsid() < 0)
            return nullptr;
        const int fd = open(path.c_str(), O_RDWR);
        if (fd < 0)
            return nullptr;
        close(fd);
        return [] { return open("/dev/tty", O_RDWR); };
    }
    case Way::InFlight: {
        int pair[2];
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            return nullptr;
        Pass(pair[0], fd);
        close(fd);
        return [pair] { return Take(pair[1]); };
    }
    case Way::OtherMountNamespace: {
        const std::string bound = BoundPath(getpid());
        close(open(bound.c_str(), O_CREAT | O_WRONLY, 0600));
        const bool unshared = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                              mount(path.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) == 0;
        const int fd = unshared ? open(bound.c_str(), O_RDWR | O_NOCTTY) : -1;
        // Here it may be a mount point, which only the namespace it came from can unlink.
        unlink(bound.c_str());
        return fd < 0 ? nullptr : std::function<int()>([fd] { return fd; });
    }
    case Way::Uninspectable: {
        const int fd = prctl(PR_SET_DUMPABLE, 0) == 0 ? open(path.c_str(), O_RDWR | O_NOCTTY) : -1;
        return fd < 0 ? nullptr : std::function<int()>([fd] { return fd; });
    }
    }
    return nullptr;
}

// A program that reaches the port in a hidden way and reads from it once told to.
class HiddenReader {
public:
    HiddenReader(const std::string& path, Way way) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(go_) != 0 || pipe(read_) != 0)
            throw std::runtime_error("no pipe");
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            CloseAllBut({ready[1], go_[0], read_[1]});
            const std::function<int()> reach = Hide(path, way);
            [[maybe_unused]] auto ignored = write(ready[1], reach ? "y" : "n", 1);
            char any;
            if (!reach || read(go_[0], &any, 1) != 1)
                _exit(1);
            const int fd = reach();
            char buffer[256];
            for (bool first = true; fd >= 0 && read(fd, buffer, sizeof buffer) > 0; first = false) {
                if (first)
                    ignored = write(read_[1], "r", 1);
            }
            _exit(0);
        }
        close(ready[1]);
        char hidden = 'n';
        hidden_ = child_ > 0 && read(ready[0], &hidden, 1) == 1 && hidden == 'y';
        close(ready[0]);
    }
    ~HiddenReader() {
        kill(child_, SIGKILL);
        ExitStatus(child_);
        unlink(BoundPath(child_).c_str());
    }
    HiddenReader(const HiddenReader&) = delete;
    HiddenReader& operator=(const HiddenReader&) = delete;

    bool Hidden() const { return hidden_; }
    pid_t Pid() const { return child_; }

    // Tells it to read, and waits until it has read (false if it has not within 10 s).
    bool HasRead() const {
        [[maybe_unused]] auto ignored = write(go_[1], "g", 1);
        pollfd fd{read_[0], POLLIN, 0};
        return poll(&fd, 1, 10000) == 1;
    }

private:
    pid_t child_ = -1;
    int go_[2] = {-1, -1};
    int read_[2] = {-1, -1};
    bool hidden_ = false;
};

struct HiddenCase {
    const char* name;
    Way way;
    bool unprivileged;
};

class HiddenReaders : public ::testing::TestWithParam<HiddenCase> {};

// The scene, as root or as nobody: the reader hides, the tool opens the port, the far end sends,
// and the reader reads during the test. "refused", "opened" or "skip", the reader's pid and the
// line the tool gave.
std::string Scene(Way way) {
    Terminal terminal;
    const HiddenReader reader(terminal.Path(), way);
    if (!reader.Hidden())
        return "skip\nno process here may hide this way (the kernel refuses user namespaces, or a "
               "sanitizer's thread keeps the process from making one)";
    const std::string pid = "(pid " + std::to_string(reader.Pid()) + ")";
    const PortHandle port = OpenComDevice(terminal.Path(), 115200, 100);
    if (port == INVALID_HANDLE_VALUE)
        return "refused\n" + pid + "\n" + ComOpenNote();
    terminal.Write(RampPattern(4096));
    const bool taken = reader.HasRead();
    const std::string note = ComPortSharingNote(port);
    CloseComPort(port);
    return std::string(taken ? "opened\n" : "unread\n") + pid + "\n" + note;
}

TEST_P(HiddenReaders, AreRefusedOrNamedAsHavingReadFromThePort) {
    if (geteuid() != 0)
        GTEST_SKIP() << "runs the scene in a process of its own as root and as nobody";
    const std::string report = InChild(GetParam().unprivileged ? kNobody : 0,
                                       [way = GetParam().way] { return Scene(way); });
    if (report.starts_with("skip\n"))
        GTEST_SKIP() << report.substr(5);
    const auto first = report.find('\n');
    const auto second = report.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos) << report;
    const std::string outcome = report.substr(0, first);
    const std::string pid = report.substr(first + 1, second - first - 1);
    const std::string note = report.substr(second + 1);
    if (outcome == "refused") {
        EXPECT_NE(note.find("In use by another program: "), std::string::npos) << note;
        EXPECT_NE(note.find(pid), std::string::npos) << note;
    } else {
        ASSERT_EQ(outcome, "opened") << "the reader never read: " << note;
        EXPECT_NE(note.find("read from the port during this test"), std::string::npos) << note;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Serial, HiddenReaders,
    ::testing::Values(HiddenCase{"ControllingTerminal", Way::ControllingTerminal, false},
                      HiddenCase{"ControllingTerminalOfNobody", Way::ControllingTerminal, true},
                      HiddenCase{"InFlight", Way::InFlight, false},
                      HiddenCase{"InFlightOfNobody", Way::InFlight, true},
                      HiddenCase{"OtherMountNamespace", Way::OtherMountNamespace, false},
                      HiddenCase{"OtherMountNamespaceOfNobody", Way::OtherMountNamespace, true},
                      HiddenCase{"Uninspectable", Way::Uninspectable, false},
                      HiddenCase{"UninspectableOfNobody", Way::Uninspectable, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
