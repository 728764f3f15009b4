// serial_loop: what the port operations cost, looped through the plug: speed unpaced, CPU paced.
//
//     serial_loop [--seconds S]                  (each loop runs S seconds, 5 by default)
//     serial_loop --slow-cost [--baud B] [--seconds S]    (B 115200, S 30 by default)
//
// Unpaced, three loops, each with a plug of its own: the port operations as the test workers use
// them (a writer thread sending 256-byte blocks without pause, a reader thread reading up to 256
// bytes with a 100 ms time-out), the same on bare descriptors, and bare descriptors with 64 KiB
// blocks, which is as fast as the plug goes. --slow-cost runs the first loop through a plug paced
// at B baud and gives the share of one core that this process spends on it, and how often its
// reader wakes.
#include "LoopPlug.h"
#include "ProcFigures.h"
#include "RampPattern.h"
#include "SequenceCheck.h"
#include "SerBlocking.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What the reader of one loop received, and the breaks in the counting pattern it found.
struct Tally {
    std::uint64_t bytes = 0;
    TSequenceCheck check;

    void Count(const char* data, std::size_t size) {
        check.Feed({data, size}, [](std::uint8_t, std::uint8_t) {});
        bytes += size;
    }
};

// The two ends of a loop: `write` sends one block and returns false once it cannot, `read`
// reads once into the tally, and `release` ends a write that is blocked.
struct Loop {
    std::function<bool()> write;
    std::function<void(Tally&)> read;
    std::function<void()> release;
};

struct Figures {
    double megabytesPerSecond;
    double cpuMsPerMegabyte;
    double plugCpuMsPerMegabyte;
    std::uint64_t mismatches;
    double cpuShare;
    double readerWakeUpsPerSecond;
};

Figures Run(LoopPlug& plug, const Loop& loop, Clock::duration duration) {
    Tally tally;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop && loop.write()) {
        }
    });
    const double cpuBefore = CpuSeconds();
    const double plugBefore = ChildrenCpuSeconds();
    const auto start = Clock::now();
    const long switchesBefore = ThreadWakeUps();
    while (Clock::now() - start < duration)
        loop.read(tally);
    const long wakeUps = ThreadWakeUps() - switchesBefore;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    stop = true;
    loop.release();
    writer.join();
    plug.Stop();
    const double plugCpu = ChildrenCpuSeconds() - plugBefore;
    const double megabytes = static_cast<double>(tally.bytes) / 1e6;
    return {megabytes / seconds,
            cpu * 1000 / megabytes,
            plugCpu * 1000 / megabytes,
            static_cast<std::uint64_t>(tally.check.Mismatches()),
            cpu / seconds,
            static_cast<double>(wakeUps) / seconds};
}

Figures PortOperations(Clock::duration duration, std::vector<std::string> plugOptions = {},
                       std::int32_t baud = 115200) {
    LoopPlug plug(std::move(plugOptions));
    const PortHandle port = OpenComDevice(plug.Device(), baud, 100);
    if (port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "serial_loop: cannot open %s\n", plug.Device().c_str());
        std::exit(1);
    }
    const std::string block = RampPattern(256);
    return Run(plug,
               {[&] { return WriteComPort(port, block) != 0; },
                [&](Tally& tally) {
                    const std::string got = ReadComPort(port, 256);
                    tally.Count(got.data(), got.size());
                },
                [&] { CloseComPort(port); }},
               duration);
}

Figures BareDescriptors(std::size_t blockSize, Clock::duration duration) {
    LoopPlug plug;
    // The plug has put its terminal in raw mode already.
    const int fd = open(plug.Device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "serial_loop: cannot open %s\n", plug.Device().c_str());
        std::exit(1);
    }
    const std::string block = RampPattern(blockSize);
    std::string buffer(blockSize, '\0');
    const auto writeBlock = [&] {
        for (std::size_t done = 0; done < block.size();) {
            const ssize_t n = write(fd, block.data() + done, block.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    const auto readOnce = [&](Tally& tally) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            return;
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n > 0)
            tally.Count(buffer.data(), static_cast<std::size_t>(n));
    };
    // A write blocked on the terminal fails once the plug has gone.
    const auto release = [&plug] { plug.Stop(); };
    const Figures figures = Run(plug, {writeBlock, readOnce, release}, duration);
    close(fd);
    return figures;
}

} // namespace

// The port operations on a line paced at `baud`: the CPU they cost, against a target of 1% of a
// core at 115,200 baud.
int SlowCost(std::int32_t baud, double seconds) {
    const auto duration =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const Figures f = PortOperations(duration, {"--baud", std::to_string(baud)}, baud);
    std::printf("slow-cost: port operations through the plug paced at %d baud, %.0f s; CPU = this "
                "process's user+sys over wall time, the plug excluded\n",
                baud, seconds);
    std::printf("%12s %10s %17s %11s\n", "read B/s", "CPU core", "reader wake-ups/s", "mismatches");
    std::printf("%12.0f %9.2f%% %17.0f %11llu\n", f.megabytesPerSecond * 1e6, 100 * f.cpuShare,
                f.readerWakeUpsPerSecond, static_cast<unsigned long long>(f.mismatches));
    return 0;
}

int main(int argc, char** argv) {
    double seconds = 0;
    bool slowCost = false;
    long baud = 115200;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc &&
            (seconds = std::strtod(argv[++i], &end)) > 0 && *end == '\0')
            continue;
        if (std::strcmp(argv[i], "--baud") == 0 && i + 1 < argc &&
            (baud = std::strtol(argv[++i], &end, 10)) > 0 && baud <= INT32_MAX && *end == '\0')
            continue;
        if (std::strcmp(argv[i], "--slow-cost") == 0) {
            slowCost = true;
            continue;
        }
        std::fputs("usage: serial_loop [--seconds S] | --slow-cost [--baud B] [--seconds S]\n",
                   stderr);
        return 2;
    }
    if (slowCost)
        return SlowCost(static_cast<std::int32_t>(baud), seconds > 0 ? seconds : 30);
    if (seconds <= 0)
        seconds = 5;
    const auto duration =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

    std::printf("Looped through the unpaced plug, %.1f s each     MB/s  CPU ms/MB  plug CPU ms/MB  "
                "mismatches\n",
                seconds);
    const auto print = [](const char* name, const Figures& f) {
        std::printf("%-47s %6.2f %10.1f %15.1f %11llu\n", name, f.megabytesPerSecond,
                    f.cpuMsPerMegabyte, f.plugCpuMsPerMegabyte,
                    static_cast<unsigned long long>(f.mismatches));
        std::fflush(stdout);
    };
    print("port operations, 256-byte blocks", PortOperations(duration));
    print("bare descriptors, 256-byte blocks", BareDescriptors(256, duration));
    print("bare descriptors, 64 KiB blocks (plug's limit)", BareDescriptors(64 * 1024, duration));
    return 0;
}
