// holder_look: what the look through /proc for other holders costs each open of a port, with
// many descriptors open on the machine.
//
//     holder_look [--descriptors N] [--target PATH] [--opens K]
//
// Opens and closes a pseudo-terminal K times (20 by default) with nothing else open, then again
// while a child process holds N descriptors (100,000 by default) of PATH (/dev/null by default,
// a device: the kind of file a look by stat() would have looked at), and prints the median and
// the slowest open of each. Each child holds as many as its hard limit lets it (20,000 here):
// 100,000 take five.
//
// The look is one readlink for each descriptor on the machine; it looks up no file. Figures:
// bench/RESULTS.md.
#include "SerBlocking.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median = 0;
    double slowest = 0;
};

Figures TimeOpens(const std::string& device, int opens) {
    std::vector<double> ms;
    for (int i = 0; i < opens; ++i) {
        const auto start = Clock::now();
        const PortHandle port = OpenComDevice(device, 19200, 100);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (port == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "holder_look: %s did not open: %s\n", device.c_str(),
                         ComOpenNote().c_str());
            std::exit(1);
        }
        CloseComPort(port);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// A child that holds `count` descriptors of `target` until it is killed.
pid_t HoldDescriptors(long count, const std::string& target) {
    if (count <= 0)
        return -1;
    int ready[2];
    if (pipe(ready) != 0)
        std::exit(1);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        char held = setrlimit(RLIMIT_NOFILE, &limit) == 0 ? 'y' : 'n';
        for (long i = 0; held == 'y' && i < count; ++i) {
            if (open(target.c_str(), O_RDONLY) < 0)
                held = 'n';
        }
        [[maybe_unused]] auto ignored = write(ready[1], &held, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char held = 'n';
    if (read(ready[0], &held, 1) != 1 || held != 'y') {
        std::fprintf(stderr, "holder_look: the child could not hold %ld descriptors of %s\n", count,
                     target.c_str());
        std::exit(1);
    }
    close(ready[0]);
    return child;
}

} // namespace

int main(int argc, char** argv) {
    long descriptors = 100000;
    std::string target = "/dev/null";
    int opens = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--descriptors") == 0)
            descriptors = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--target") == 0)
            target = argv[i + 1];
        else if (std::strcmp(argv[i], "--opens") == 0)
            opens = std::max(1, std::atoi(argv[i + 1]));
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 1;
    const std::string device = ptsname(master);

    const Figures bare = TimeOpens(device, opens);
    std::printf("nothing else open: %.1f ms median, %.1f ms slowest\n", bare.median, bare.slowest);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const long perChild = static_cast<long>(std::min<rlim_t>(limit.rlim_max, 1 << 20)) - 16;
    std::vector<pid_t> children;
    for (long left = descriptors; left > 0; left -= perChild)
        children.push_back(HoldDescriptors(std::min(left, perChild), target));
    const Figures many = TimeOpens(device, opens);
    std::printf("%ld descriptors of %s in %zu processes: %.1f ms median, %.1f ms slowest\n",
                descriptors, target.c_str(), children.size(), many.median, many.slowest);
    for (const pid_t child : children)
        kill(child, SIGKILL);
    return 0;
}
