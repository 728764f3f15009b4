// Opens tried as the tool tries them, by this user or another, in a process of their own.
#pragma once

#include "TerminalTest.h"

#include <grp.h>
#include <sys/prctl.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>

// A user with no rights of its own (nobody, in no group), as a technician who is not in the
// dialout group.
constexpr uid_t kNobody = 65534;

// Closes every descriptor of a forked child from 3 on but `keep`: above all the test's own master
// side of its terminal, which would make the child the line's far end.
inline void CloseAllBut(std::initializer_list<int> keep) {
    for (int fd = 3; fd < 1024; ++fd) {
        if (std::find(keep.begin(), keep.end(), fd) == keep.end())
            close(fd);
    }
}

// What an open said, and whether it opened (the port is closed again at once).
struct Attempt {
    bool opened = false;
    std::string note;
};

inline Attempt TryOpen(const std::string& device) {
    const PortHandle port = OpenComDevice(device, 19200, 100);
    Attempt attempt{port != INVALID_HANDLE_VALUE, ComOpenNote()};
    CloseComPort(port);
    return attempt;
}

// Runs `scene` in a child process as `uid` (in no group, and dumpable, as a program the user
// starts is), and gives what it returned; "no such user" where the child could not become it.
inline std::string InChild(uid_t uid, const std::function<std::string()>& scene) {
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("no pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 ||
            prctl(PR_SET_DUMPABLE, 1) != 0) {
            [[maybe_unused]] auto ignored = write(out[1], "no such user", 12);
            _exit(2);
        }
        const std::string report = scene();
        [[maybe_unused]] auto ignored = write(out[1], report.data(), report.size());
        _exit(0);
    }
    close(out[1]);
    std::string report;
    char buffer[1024];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    ExitStatus(child);
    return report;
}

// TryOpen by nobody.
inline Attempt TryOpenUnprivileged(const std::string& device) {
    const std::string report = InChild(kNobody, [&device] {
        const Attempt attempt = TryOpen(device);
        return (attempt.opened ? "1" : "0") + attempt.note;
    });
    EXPECT_NE(report, "no such user");
    return {report.starts_with('1'), report.empty() ? report : report.substr(1)};
}
