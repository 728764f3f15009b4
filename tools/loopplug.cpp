// loopplug: a virtual loop-back plug on a pseudo-terminal, with faults on request.
//
// It prints the terminal's device path as its first line and sends back every byte that the
// program on the other side writes there, until SIGINT or SIGTERM. Tests and benchmarks of the
// serial module run against it; see PrintUsage() for the options.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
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

// The usage goes to stdout when asked for, to stderr with status 2 after a bad option.
[[noreturn]] void PrintUsage(std::FILE* to, int status) {
    std::fputs(
        "usage: bremtest-loopplug [--link PATH] [--drop N] [--corrupt N] [--duplicate N]\n"
        "                         [--drop-block K/N] [--duplicate-block K/N] [--baud B]\n"
        "                         [--stall-after SEC] [--vanish-after SEC] [--silent] [--help]\n"
        "Opens a pseudo-terminal, prints its device path and sends back every byte it receives.\n"
        "  --link PATH         also name the terminal PATH (a symbolic link, removed on exit)\n"
        "  --drop N            do not send back received bytes N, 2N, 3N, ...\n"
        "  --corrupt N         send those bytes back inverted (XOR 0xFF)\n"
        "  --duplicate N       send those bytes back twice\n"
        "  --drop-block K/N    do not send back K received bytes at a time, from bytes N, 2N,\n"
        "                      3N, ... on (K at most N): whole blocks lost, as a USB packet\n"
        "  --duplicate-block K/N  send those K bytes back, then the same K bytes again\n"
        "  --baud B            take in and send back at B/10 bytes per second each (10 bits a\n"
        "                      byte), as a line of that speed does\n"
        "  --stall-after SEC   stop reading after SEC seconds, so the far side's writes block\n"
        "  --vanish-after SEC  SEC seconds after the first byte came in, close the terminal\n"
        "                      and exit, as an unplugged adapter does\n"
        "  --silent            read and discard everything\n"
        "  --help              print this and exit\n"
        "A dropped byte is neither corrupted nor duplicated; a doubled block is sent again as\n"
        "it went, with its single faults. The plug holds the terminal only\n"
        "from its own side, so a program that wants the port to itself can have it. What the\n"
        "plug has yet to take in or send back is dropped when the program flushes or closes the\n"
        "port, as on a line. Ends on SIGINT or SIGTERM; on exit prints\n"
        "\"loopplug: received R bytes, sent S bytes\" on stderr.\n",
        to);
    std::exit(status);
}

[[noreturn]] void Usage() {
    PrintUsage(stderr, 2);
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "loopplug: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// K bytes at a time, from every N-th byte on; none while `size` is 0.
struct Block {
    std::uint64_t size = 0;
    std::uint64_t every = 0;

    // Whether byte `count` (the first being 1) is one of the block's.
    bool Holds(std::uint64_t count) const {
        return size != 0 && count >= every && count % every < size;
    }
    // Whether byte `count` is the last of one of the blocks.
    bool Ends(std::uint64_t count) const { return Holds(count) && count % every == size - 1; }
};

struct Options {
    std::string link;
    std::uint64_t drop = 0;
    std::uint64_t corrupt = 0;
    std::uint64_t duplicate = 0;
    Block dropBlock;
    Block duplicateBlock;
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

// "K/N": K bytes in every N, 0 < K <= N.
Block BlockOf(const char* text) {
    const char* slash = std::strchr(text, '/');
    if (slash == nullptr)
        Usage();
    const std::string size(text, slash);
    const Block block{PositiveCount(size.c_str()), PositiveCount(slash + 1)};
    if (block.size > block.every)
        Usage();
    return block;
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
        if (name == "--help")
            PrintUsage(stdout, 0);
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
        else if (name == "--drop-block")
            options.dropBlock = BlockOf(value);
        else if (name == "--duplicate-block")
            options.duplicateBlock = BlockOf(value);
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
        : drop_(options.drop), corrupt_(options.corrupt), duplicate_(options.duplicate),
          dropBlock_(options.dropBlock), duplicateBlock_(options.duplicateBlock) {}

    void Append(const char* data, std::size_t size, std::vector<char>& out) {
        if (drop_ == 0 && corrupt_ == 0 && duplicate_ == 0 && dropBlock_.size == 0 &&
            duplicateBlock_.size == 0) {
            out.insert(out.end(), data, data + size);
            count_ += size;
            return;
        }
        for (std::size_t i = 0; i < size; ++i) {
            ++count_;
            if (Hit(drop_) || dropBlock_.Holds(count_)) {
                // A doubled block repeats what went of it.
                if (duplicateBlock_.Ends(count_))
                    RepeatBlock(out);
                continue;
            }
            const char byte = Hit(corrupt_) ? static_cast<char>(data[i] ^ 0xFF) : data[i];
            out.push_back(byte);
            if (Hit(duplicate_))
                out.push_back(byte);
            if (duplicateBlock_.Holds(count_)) {
                const std::size_t from = out.size() - (Hit(duplicate_) ? 2 : 1);
                block_.insert(block_.end(), out.begin() + static_cast<std::ptrdiff_t>(from),
                              out.end());
            }
            if (duplicateBlock_.Ends(count_))
                RepeatBlock(out);
        }
    }

private:
    bool Hit(std::uint64_t every) const { return every != 0 && count_ % every == 0; }

    void RepeatBlock(std::vector<char>& out) {
        out.insert(out.end(), block_.begin(), block_.end());
        block_.clear();
    }

    std::uint64_t drop_;
    std::uint64_t corrupt_;
    std::uint64_t duplicate_;
    Block dropBlock_;
    Block duplicateBlock_;
    std::uint64_t count_ = 0;
    // What went of the block being doubled so far.
    std::vector<char> block_;
};

// A token bucket that lets bytes pass (the echo out, the far side's bytes in) in even portions of
// two milliseconds, as a UART's FIFO or a USB packet would. It holds four portions, so that a
// late wake-up keeps the credit it gained and the rate stays at baud/10.
class Pacer {
public:
    explicit Pacer(std::uint64_t baud)
        : rate_(static_cast<double>(baud) / 10),
          portion_(std::clamp(std::floor(rate_ * 0.002), 1.0, double{kChunk})), tokens_(portion_),
          last_(Clock::now()) {}

    // How many of `pending` bytes may pass now: none until a full portion may.
    std::size_t Allowance(std::size_t pending, Clock::time_point now) {
        Refill(now);
        if (tokens_ < Portion(pending))
            return 0;
        return std::min(pending, static_cast<std::size_t>(tokens_));
    }

    void Spend(std::size_t bytes) { tokens_ -= static_cast<double>(bytes); }

    std::size_t Depth() const { return static_cast<std::size_t>(portion_); }

    // When a full portion of `pending` bytes may pass.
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
        tokens_ = std::min(kBucketPortions * portion_,
                           tokens_ + std::chrono::duration<double>(now - last_).count() * rate_);
        last_ = now;
    }

    static constexpr double kBucketPortions = 4;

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
    // A new terminal echoes and edits lines, which would loop data back before the program under
    // test sets the port up, so the plug makes it raw once; the settings stay with the terminal
    // while the master is open. It keeps no descriptor of its own there: a program that wants
    // the port to itself would find the plug holding it and refuse it.
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios line{};
    if (slave < 0 || tcgetattr(slave, &line) != 0)
        Fail(slavePath.c_str());
    cfmakeraw(&line);
    if (tcsetattr(slave, TCSANOW, &line) != 0)
        Fail(slavePath.c_str());
    close(slave);
    if (fcntl(master, F_SETFL, O_NONBLOCK) != 0)
        Fail("fcntl");
    // When the program under test flushes its port (on open and on close), the kernel empties
    // the terminal's own queues but not the bytes on the master's side that the plug has yet to
    // take in, and a paced plug would send those back to the next program that opens the port.
    // Packet mode tells the plug of each flush, so it can drop them as a line would.
    const int packet = 1;
    if (ioctl(master, TIOCPKT, &packet) != 0)
        Fail("TIOCPKT");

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
    // Counted from the first byte, not from the start: a Windows program under Wine takes
    // seconds to start, and a test's adapter must vanish during the test, not before it.
    std::optional<Clock::time_point> vanishAt;
    // Paced, the plug is a wire of that speed both ways: it takes the far side's bytes at the
    // rate as well as sending the echo back at it, one portion at a time and only once the echo
    // of the last has gone, so it holds the far side back as such a line would, and it never
    // holds more than a few milliseconds of echo that could outlive a test.
    std::optional<Pacer> outlet;
    std::optional<Pacer> intake;
    if (options.baud != 0) {
        outlet.emplace(options.baud);
        intake.emplace(options.baud);
    }
    Echo echo(options);
    const std::size_t portion = outlet ? outlet->Depth() : kChunk;
    // In packet mode each read begins with a byte of its own: TIOCPKT_DATA before data, or the
    // flushes and other events since the last read, alone.
    std::vector<char> in(1 + portion);
    std::vector<char> out;
    out.reserve(2 * portion);
    std::size_t outDone = 0;
    std::uint64_t received = 0;
    std::uint64_t sent = 0;

    const auto allowance = [&](Clock::time_point now) -> std::size_t {
        const std::size_t pending = out.size() - outDone;
        return pending == 0 || !outlet ? pending : outlet->Allowance(pending, now);
    };
    const auto sendEcho = [&] {
        const std::size_t may = allowance(Clock::now());
        if (may == 0)
            return;
        const ssize_t n = write(master, out.data() + outDone, may);
        // EIO: the far side has just closed; the next poll reports the hang-up.
        if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
            Fail("write");
        if (n <= 0)
            return;
        sent += static_cast<std::uint64_t>(n);
        outDone += static_cast<std::size_t>(n);
        if (outlet)
            outlet->Spend(static_cast<std::size_t>(n));
        if (outDone == out.size()) {
            out.clear();
            outDone = 0;
        }
    };
    // No program has the terminal open: it closed its port, or has not opened it yet. What the
    // plug still owes it is dropped, as the far end of a line drops what it had to send when the
    // line goes, and so are bytes written just before the close that the plug has not taken in.
    // The master reports the hang-up until the terminal is opened again, and poll() cannot wait
    // for that, so the plug waits on the signals alone and looks again after a few milliseconds.
    // Gives whether a signal came.
    const auto idle = [&] {
        out.clear();
        outDone = 0;
        while (read(master, in.data(), in.size()) > 0) {
        }
        std::optional<Clock::time_point> again = Clock::now() + std::chrono::milliseconds(5);
        if (vanishAt)
            again = std::min(*again, *vanishAt);
        pollfd stop{signals, POLLIN, 0};
        WaitUntil(&stop, 1, again);
        return stop.revents != 0;
    };

    for (;;) {
        const auto now = Clock::now();
        if (vanishAt && now >= *vanishAt)
            break;
        const std::size_t pending = out.size() - outDone;
        const bool taking = pending == 0 && !(stallAt && now >= *stallAt);
        const std::size_t take = !taking ? 0 : intake ? intake->Allowance(portion, now) : portion;
        const std::size_t may = allowance(now);

        std::optional<Clock::time_point> deadline = vanishAt;
        const auto sooner = [&deadline](Clock::time_point at) {
            deadline = deadline ? std::min(*deadline, at) : at;
        };
        if (taking && stallAt)
            sooner(*stallAt);
        if (taking && take == 0)
            sooner(intake->Next(portion));
        if (pending != 0 && may == 0 && outlet)
            sooner(outlet->Next(pending));

        // POLLPRI: a flush to hear of, even while the plug takes nothing in.
        pollfd fds[] = {
            {signals, POLLIN, 0},
            {master,
             static_cast<short>(POLLPRI | (take != 0 ? POLLIN : 0) | (may != 0 ? POLLOUT : 0)), 0}};
        WaitUntil(fds, 2, deadline);
        if (fds[0].revents != 0)
            break;
        if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0) {
            errno = EIO;
            Fail(slavePath.c_str());
        }
        if ((fds[1].revents & POLLHUP) != 0) {
            if (idle())
                break;
            continue;
        }
        if ((fds[1].revents & (POLLIN | POLLPRI)) != 0) {
            const ssize_t n = read(master, in.data(), 1 + take);
            if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
                Fail("read");
            if (n > 0 && in[0] != TIOCPKT_DATA) {
                // What the program flushed, it no longer wants: the echo the plug owes it, and,
                // when it discarded its output, the bytes of it that the plug has not taken in.
                if ((in[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) != 0) {
                    out.clear();
                    outDone = 0;
                }
                if ((in[0] & TIOCPKT_FLUSHWRITE) != 0)
                    ioctl(master, TCFLSH, TCIFLUSH);
            } else if (n > 1) {
                const auto bytes = static_cast<std::size_t>(n - 1);
                if (received == 0 && options.vanishAfter)
                    vanishAt = After(Clock::now(), options.vanishAfter);
                received += bytes;
                if (intake)
                    intake->Spend(bytes);
                if (!options.silent)
                    echo.Append(in.data() + 1, bytes, out);
            }
        }
        // Straight after a read the terminal nearly always has room, so the echo is tried at
        // once rather than after one more poll.
        sendEcho();
    }

    close(master);
    if (!options.link.empty())
        RemoveLink(options.link, slavePath);
    std::fprintf(stderr, "loopplug: received %llu bytes, sent %llu bytes\n",
                 static_cast<unsigned long long>(received), static_cast<unsigned long long>(sent));
    return 0;
}
