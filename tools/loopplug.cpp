// loopplug: a virtual loop-back plug on a pseudo-terminal, with faults on request.
//
// It prints the terminal's device path as its first line and sends back every byte that the
// program on the other side writes there, until SIGINT or SIGTERM. Tests and benchmarks of the
// serial module run against it; see Usage() for the options.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;

[[noreturn]] void Usage() {
    std::fputs(
        "usage: loopplug [--link PATH] [--drop N] [--corrupt N] [--duplicate N] [--baud B]\n"
        "                [--stall-after SEC] [--vanish-after SEC] [--silent]\n"
        "Opens a pseudo-terminal, prints its device path and sends back every byte it receives.\n"
        "  --link PATH         also name the terminal PATH (a symbolic link, removed on exit)\n"
        "  --drop N            do not send back received bytes N, 2N, 3N, ...\n"
        "  --corrupt N         send those bytes back inverted (XOR 0xFF)\n"
        "  --duplicate N       send those bytes back twice\n"
        "  --baud B            send back at B/10 bytes per second (10 bits a byte)\n"
        "  --stall-after SEC   stop reading after SEC seconds, so the far side's writes block\n"
        "  --vanish-after SEC  after SEC seconds close the terminal and exit, as an unplugged\n"
        "                      adapter does\n"
        "  --silent            read and discard everything\n"
        "A dropped byte is neither corrupted nor duplicated. Ends on SIGINT or SIGTERM; on exit\n"
        "prints \"loopplug: received R bytes, sent S bytes\" on stderr.\n",
        stderr);
    std::exit(2);
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "loopplug: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

struct Options {
    std::string link;
    std::uint64_t drop = 0;
    std::uint64_t corrupt = 0;
    std::uint64_t duplicate = 0;
    std::uint64_t baud = 0;
    std::optional<double> stallAfter;
    std::optional<double> vanishAfter;
    bool silent = false;
};

std::uint64_t PositiveCount(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value == 0)
        Usage();
    return value;
}

double Seconds(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value < 0)
        Usage();
    return value;
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--silent") {
            options.silent = true;
            continue;
        }
        if (i + 1 == argc)
            Usage();
        const char* value = argv[++i];
        if (name == "--link")
            options.link = value;
        else if (name == "--drop")
            options.drop = PositiveCount(value);
        else if (name == "--corrupt")
            options.corrupt = PositiveCount(value);
        else if (name == "--duplicate")
            options.duplicate = PositiveCount(value);
        else if (name == "--baud")
            options.baud = PositiveCount(value);
        else if (name == "--stall-after")
            options.stallAfter = Seconds(value);
        else if (name == "--vanish-after")
            options.vanishAfter = Seconds(value);
        else
            Usage();
    }
    return options;
}

// The bytes to send back for the bytes received, with the faults counted over all bytes
// received so far, the first being byte 1.
class Echo {
public:
    explicit Echo(const Options& options)
        : drop_(options.drop), corrupt_(options.corrupt), duplicate_(options.duplicate) {}

    void Append(const char* data, std::size_t size, std::vector<char>& out) {
        if (drop_ == 0 && corrupt_ == 0 && duplicate_ == 0) {
            out.insert(out.end(), data, data + size);
            count_ += size;
            return;
        }
        for (std::size_t i = 0; i < size; ++i) {
            ++count_;
            if (Hit(drop_))
                continue;
            const char byte = Hit(corrupt_) ? static_cast<char>(data[i] ^ 0xFF) : data[i];
            out.push_back(byte);
            if (Hit(duplicate_))
                out.push_back(byte);
        }
    }

private:
    bool Hit(std::uint64_t every) const { return every != 0 && count_ % every == 0; }

    std::uint64_t drop_;
    std::uint64_t corrupt_;
    std::uint64_t duplicate_;
    std::uint64_t count_ = 0;
};

// A token bucket that lets the echo leave in portions of two milliseconds, small and even
// instead of bursts, so that the plug wakes at most about 500 times a second for it. The bucket
// holds four portions: a wake-up that comes late (on a busy machine by a few hundred
// microseconds, now and then by milliseconds) keeps the credit it gained meanwhile, and the
// portions it owes leave at once, so the rate stays at baud/10 instead of falling by each
// wake-up's delay.
class Pacer {
public:
    explicit Pacer(std::uint64_t baud)
        : rate_(static_cast<double>(baud) / 10),
          portion_(std::clamp(std::floor(rate_ * 0.002), 1.0, double{kChunk})), tokens_(portion_),
          last_(Clock::now()) {}

    // How many of `pending` bytes may leave now: none until a full portion may.
    std::size_t Allowance(std::size_t pending, Clock::time_point now) {
        Refill(now);
        if (tokens_ < Portion(pending))
            return 0;
        return std::min(pending, static_cast<std::size_t>(tokens_));
    }

    void Spend(std::size_t bytes) { tokens_ -= static_cast<double>(bytes); }

    std::size_t Depth() const { return static_cast<std::size_t>(portion_); }

    // When a full portion of `pending` bytes may leave.
    Clock::time_point Next(std::size_t pending) const {
        const double wait = std::max(0.0, Portion(pending) - tokens_) / rate_;
        return last_ +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    }

private:
    double Portion(std::size_t pending) const {
        return std::min(portion_, static_cast<double>(pending));
    }

    void Refill(Clock::time_point now) {
        tokens_ = std::min(BucketPortions * portion_,
                           tokens_ + std::chrono::duration<double>(now - last_).count() * rate_);
        last_ = now;
    }

    static constexpr double BucketPortions = 4;

    double rate_;
    double portion_;
    double tokens_;
    Clock::time_point last_;
};

std::optional<Clock::time_point> After(Clock::time_point start, std::optional<double> seconds) {
    if (!seconds)
        return std::nullopt;
    return start +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
}

// Waits in ppoll() until one of `fds` is ready, a signal comes, or `deadline` passes.
void WaitUntil(pollfd* fds, nfds_t count, std::optional<Clock::time_point> deadline) {
    timespec timeout{};
    if (deadline) {
        const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    if (ppoll(fds, count, deadline ? &timeout : nullptr, nullptr) < 0 && errno != EINTR)
        Fail("poll");
}

void RemoveLink(const std::string& link, const std::string& target) {
    char buffer[4096];
    const ssize_t size = readlink(link.c_str(), buffer, sizeof buffer);
    if (size >= 0 && std::string(buffer, static_cast<std::size_t>(size)) == target)
        unlink(link.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);

    // Signals arrive through a descriptor that is polled with the terminal, so that no byte in
    // flight is lost to a handler; they are held from the start, so that a signal sent as soon
    // as the link appears still ends the plug in order.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0)
        Fail("signalfd");

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        Fail("posix_openpt");
    const std::string slavePath = ptsname(master);
    // The plug keeps a descriptor of its own on the terminal: without one, the master reads EIO
    // whenever the program under test has closed its port (between two tests). A new terminal
    // also echoes and edits lines, which would loop data back before that program sets the port
    // up; the plug's descriptor puts it in raw mode at once.
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios line{};
    if (slave < 0 || tcgetattr(slave, &line) != 0)
        Fail(slavePath.c_str());
    cfmakeraw(&line);
    if (tcsetattr(slave, TCSANOW, &line) != 0)
        Fail(slavePath.c_str());
    if (fcntl(master, F_SETFL, O_NONBLOCK) != 0)
        Fail("fcntl");

    if (!options.link.empty()) {
        struct stat existing {};
        if (lstat(options.link.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode))
            unlink(options.link.c_str());
        if (symlink(slavePath.c_str(), options.link.c_str()) != 0)
            Fail(options.link.c_str());
    }

    std::printf("%s\n", slavePath.c_str());
    std::fflush(stdout);

    const auto start = Clock::now();
    const auto stallAt = After(start, options.stallAfter);
    const auto vanishAt = After(start, options.vanishAfter);
    std::optional<Pacer> pacer;
    if (options.baud != 0)
        pacer.emplace(options.baud);
    Echo echo(options);
    // Paced, the plug takes in no more than one portion at a time, so that it holds back the far
    // side as a line of that speed would instead of queueing up echo.
    std::vector<char> in(pacer ? pacer->Depth() : kChunk);
    std::vector<char> out;
    out.reserve(2 * in.size());
    std::size_t outDone = 0;
    std::uint64_t received = 0;
    std::uint64_t sent = 0;

    const auto allowance = [&](Clock::time_point now) -> std::size_t {
        const std::size_t pending = out.size() - outDone;
        return pending == 0 || !pacer ? pending : pacer->Allowance(pending, now);
    };
    const auto sendEcho = [&] {
        const std::size_t may = allowance(Clock::now());
        if (may == 0)
            return;
        const ssize_t n = write(master, out.data() + outDone, may);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            Fail("write");
        if (n <= 0)
            return;
        sent += static_cast<std::uint64_t>(n);
        outDone += static_cast<std::size_t>(n);
        if (pacer)
            pacer->Spend(static_cast<std::size_t>(n));
        if (outDone == out.size()) {
            out.clear();
            outDone = 0;
        }
    };

    for (;;) {
        const auto now = Clock::now();
        if (vanishAt && now >= *vanishAt)
            break;
        const std::size_t pending = out.size() - outDone;
        const bool reading = pending == 0 && !(stallAt && now >= *stallAt);
        const std::size_t may = allowance(now);

        std::optional<Clock::time_point> deadline = vanishAt;
        const auto sooner = [&deadline](Clock::time_point at) {
            deadline = deadline ? std::min(*deadline, at) : at;
        };
        if (reading && stallAt)
            sooner(*stallAt);
        if (pending != 0 && may == 0 && pacer)
            sooner(pacer->Next(pending));

        pollfd fds[] = {
            {signals, POLLIN, 0},
            {master, static_cast<short>((reading ? POLLIN : 0) | (may != 0 ? POLLOUT : 0)), 0}};
        WaitUntil(fds, 2, deadline);
        if (fds[0].revents != 0)
            break;
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            errno = EIO;
            Fail(slavePath.c_str());
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const ssize_t n = read(master, in.data(), in.size());
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                Fail("read");
            if (n > 0) {
                received += static_cast<std::uint64_t>(n);
                if (!options.silent)
                    echo.Append(in.data(), static_cast<std::size_t>(n), out);
            }
        }
        // Straight after a read the terminal nearly always has room, so the echo is tried at
        // once rather than after one more poll.
        sendEcho();
    }

    close(master);
    close(slave);
    if (!options.link.empty())
        RemoveLink(options.link, slavePath);
    std::fprintf(stderr, "loopplug: received %llu bytes, sent %llu bytes\n",
                 static_cast<unsigned long long>(received), static_cast<unsigned long long>(sent));
    return 0;
}
