// The poll loop: what the plug takes in, when, and what it sends back.
#include "PollLoop.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

namespace {

// How often the plug looks whether a program has opened the terminal again.
constexpr auto kReopenLook = std::chrono::milliseconds(5);

// The most echo the plug holds back between bursts before it stops taking bytes in.
constexpr std::size_t kBurstBacklog = kChunk;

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

std::optional<Bursts> BurstsOf(const std::optional<PlugOptions::BurstTimes>& times) {
    if (!times)
        return std::nullopt;
    return Bursts(times->on, times->off, Clock::now());
}

std::optional<Pacer> PaceOf(std::uint64_t baud) {
    if (baud == 0)
        return std::nullopt;
    return Pacer(baud, Clock::now());
}

} // namespace

// Paced, the plug is a wire of that speed both ways: it takes the far side's bytes at the rate as
// well as sending the echo back at it, one portion at a time and only once the echo of the last
// has gone, so it holds the far side back as such a line would, and it never holds more than a
// few portions of echo that could outlive a test. In bursts it is a link that stores and
// forwards: it goes on taking bytes in (at the rate, when paced) while the echo waits, up to
// kBurstBacklog, and sends all it owes while a burst is on.
PollLoop::PollLoop(const PlugOptions& options, const PlugTerminal& terminal, int stopSignals)
    : options_(options), terminal_(terminal), stopSignals_(stopSignals),
      stallAt_(After(Clock::now(), options.stallAfter)),
      outlet_(PaceOf(options.bursts ? 0 : options.baud)), intake_(PaceOf(options.baud)),
      bursts_(BurstsOf(options.bursts)), echo_(options.faults),
      portion_(intake_ ? intake_->Depth() : kChunk),
      // In packet mode each read begins with a byte of its own: TIOCPKT_DATA before data, or
      // the flushes and other events since the last read, alone.
      in_(1 + portion_) {
    out_.reserve(2 * portion_);
}

PlugTotals PollLoop::Run() {
    for (;;) {
        const auto now = Clock::now();
        if (vanishAt_ && now >= *vanishAt_)
            break;
        const std::size_t pending = out_.size() - outDone_;
        const bool taking = (pending == 0 || (bursts_ && pending < kBurstBacklog)) &&
                            !(stallAt_ && now >= *stallAt_);
        const std::size_t take = !taking   ? 0
                                 : intake_ ? intake_->Allowance(portion_, now)
                                           : portion_;
        const std::size_t may = Allowance(now);

        // POLLPRI: a flush to hear of, even while the plug takes nothing in.
        pollfd fds[] = {
            {stopSignals_, POLLIN, 0},
            {terminal_.master,
             static_cast<short>(POLLPRI | (take != 0 ? POLLIN : 0) | (may != 0 ? POLLOUT : 0)), 0}};
        WaitUntil(fds, 2, Deadline(now, taking, take, pending, may));
        if (fds[0].revents != 0)
            break;
        if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0) {
            errno = EIO;
            Fail(terminal_.path.c_str());
        }
        if ((fds[1].revents & POLLHUP) != 0) {
            // A flush straight before the close comes with the hang-up, in one poll: heard first,
            // or the trace would say the far side closed without it.
            if ((fds[1].revents & POLLPRI) != 0)
                TakeIn(0);
            if (std::exchange(farSideOpen_, false))
                Trace("closed the port");
            farSideSent_ = false;
            if (Idle())
                break;
            continue;
        }
        if ((fds[1].revents & (POLLIN | POLLPRI)) != 0)
            TakeIn(take);
        // Straight after a read the terminal nearly always has room, so the echo is tried at
        // once rather than after one more poll.
        SendEcho();
    }
    return totals_;
}

std::optional<Clock::time_point> PollLoop::Deadline(Clock::time_point now, bool taking,
                                                    std::size_t take, std::size_t pending,
                                                    std::size_t may) const {
    std::optional<Clock::time_point> deadline = vanishAt_;
    const auto sooner = [&deadline](Clock::time_point at) {
        deadline = deadline ? std::min(*deadline, at) : at;
    };
    if (taking && stallAt_)
        sooner(*stallAt_);
    if (taking && take == 0)
        sooner(intake_->Next(portion_));
    if (pending != 0 && may == 0 && bursts_ && !bursts_->On(now))
        sooner(bursts_->NextOn(now));
    else if (pending != 0 && may == 0 && outlet_)
        sooner(outlet_->Next(pending));
    return deadline;
}

std::size_t PollLoop::Allowance(Clock::time_point now) {
    const std::size_t pending = out_.size() - outDone_;
    if (pending != 0 && bursts_ && !bursts_->On(now))
        return 0;
    return pending == 0 || !outlet_ ? pending : outlet_->Allowance(pending, now);
}

void PollLoop::SendEcho() {
    const std::size_t may = Allowance(Clock::now());
    if (may == 0)
        return;
    const ssize_t n = write(terminal_.master, out_.data() + outDone_, may);
    // EIO: the far side has just closed; the next poll reports the hang-up.
    if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
        Fail("write");
    if (n <= 0)
        return;
    totals_.sent += static_cast<std::uint64_t>(n);
    outDone_ += static_cast<std::size_t>(n);
    if (outlet_)
        outlet_->Spend(static_cast<std::size_t>(n));
    if (outDone_ == out_.size())
        DropEcho();
}

void PollLoop::TakeIn(std::size_t take) {
    const ssize_t n = read(terminal_.master, in_.data(), 1 + take);
    if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
        Fail("read");
    if (n > 0 && in_[0] != TIOCPKT_DATA) {
        const bool input = (in_[0] & TIOCPKT_FLUSHREAD) != 0;
        const bool output = (in_[0] & TIOCPKT_FLUSHWRITE) != 0;
        // What the program flushed, it no longer wants: the echo the plug owes it, and, when it
        // discarded its output, the bytes of it that the plug has not taken in.
        if (input || output) {
            farSideOpen_ = true;
            Trace(input && output ? "flushed its input and output"
                  : input         ? "flushed its input"
                                  : "flushed its output");
            DropEcho();
        }
        if (output)
            ioctl(terminal_.master, TCFLSH, TCIFLUSH);
    } else if (n > 1) {
        const auto bytes = static_cast<std::size_t>(n - 1);
        // Counted from the first byte, not from the start: a Windows program under Wine takes
        // seconds to start, and a test's adapter must vanish during the test, not before it.
        if (totals_.received == 0 && options_.vanishAfter)
            vanishAt_ = After(Clock::now(), options_.vanishAfter);
        farSideOpen_ = true;
        if (!std::exchange(farSideSent_, true))
            Trace("began sending");
        totals_.received += bytes;
        // In bursts echo may still be owed as more comes in: what of it has gone makes room.
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(outDone_));
        outDone_ = 0;
        if (intake_)
            intake_->Spend(bytes);
        echo_.Append(in_.data() + 1, bytes, out_);
    }
}

// No program has the terminal open: it closed its port, or has not opened it yet. What the plug
// still owes it is dropped, as the far end of a line drops what it had to send when the line
// goes, and so are bytes written just before the close that the plug has not taken in. The
// master reports the hang-up until the terminal is opened again, and poll() cannot wait for that,
// so the plug waits on the signals alone and looks again every kReopenLook.
bool PollLoop::Idle() {
    DropEcho();
    while (read(terminal_.master, in_.data(), in_.size()) > 0) {
    }
    std::optional<Clock::time_point> again = Clock::now() + kReopenLook;
    if (vanishAt_)
        again = std::min(*again, *vanishAt_);
    pollfd stop{stopSignals_, POLLIN, 0};
    WaitUntil(&stop, 1, again);
    return stop.revents != 0;
}

void PollLoop::Trace(const char* what) const {
    if (options_.trace)
        std::fprintf(stderr, "loopplug: the far side %s (received %llu, sent %llu)\n", what,
                     static_cast<unsigned long long>(totals_.received),
                     static_cast<unsigned long long>(totals_.sent));
}

void PollLoop::DropEcho() {
    out_.clear();
    outDone_ = 0;
}
