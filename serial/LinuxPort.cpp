// The steps of the port operations that are Linux's own: the read that keeps pace with a line
// running full, the write and the discarding read, each waiting in ppoll() where a close ends it.
#include "LinuxPort.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using Clock = LinuxPort::Clock;

// Waking for every small portion costs more than its bytes where portions come closer together
// than this: a read then gathers them for this long at a time. It sees their last byte late by
// at most this much, and so ends that much after kReadInterval at worst.
constexpr auto kReadPause = std::chrono::microseconds(500);

// A read must know when its last byte came to within the slack kReadInterval allows, and a gap
// may begin at any moment. Where the line runs full its rate tells that, with no wake-up for each
// portion: bytes that keep pace with the rate leave no time for a gap, so a read sleeps while the
// portions it expects fill the time, then counts what came. A look comes at most this long after
// the last byte it knows of (a little more for kLookLag), so that the bytes it counts never hold
// one that came after a gap of 4.5 ms or more, whose time the count could not tell.
constexpr auto kLookMost = std::chrono::microseconds(4000);
// A look waits this long after its last portion is due, for the far end's own delays.
constexpr auto kLookLag = std::chrono::microseconds(250);
// Bytes keep pace with the line while they fall short of its rate by no more than this.
constexpr auto kPaceSlack = std::chrono::microseconds(250);

// The time a byte takes at the rate the port runs (a start bit, eight data bits, a stop bit);
// zero where the driver names no rate.
Clock::duration ByteTime(const PortRate& rate) {
    if (rate.actual <= 0)
        return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(10'000'000'000 / rate.actual));
}

// The pace of a line whose portion of `portion` just came as the time since the last asked.
LinuxPort::Pace PaceFrom(Clock::time_point now, Clock::duration portion) {
    const auto due = std::max<std::int64_t>(1, kLookMost / portion) * portion;
    return {now, due, now + due + kLookLag, Clock::duration::zero()};
}

} // namespace

std::string LinuxPort::Read(std::int32_t maxBytes, std::chrono::milliseconds limit) {
    const auto began = Clock::now();
    const auto deadline = began + limit;
    const Clock::duration byteTime = ByteTime(Rate());
    std::string data(static_cast<std::size_t>(maxBytes), '\0');
    std::size_t got = 0;
    // The read before this one may have left the line running full: this one goes on from it.
    std::optional<Pace> pace = TakePace();
    if (pace && began > pace->nextLook + kPaceSlack)
        pace.reset();
    // When the line last carried a byte, as well as this read knows.
    std::optional<Clock::time_point> last;
    if (pace)
        last = pace->last;
    bool pausing = false;
    // A close or a hang-up ends the read with what it has: those bytes did cross the line.
    const auto ending = [&](bool running) {
        KeepPace(running ? pace : std::nullopt);
        data.resize(got);
        return data;
    };
    for (;;) {
        const ssize_t n = read(fd_, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (n < 0 && errno != EAGAIN))
            return ending(false); // 0 is a hung-up line
        const auto now = Clock::now();
        const auto took = std::max<ssize_t>(n, 0) * byteTime;
        got += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        if (pace) {
            pace->sinceLook += took;
            if (now >= pace->nextLook) {
                // A look: the line carried the bytes at its pace, so the last came when they
                // fill the time since the one before. Fewer than it expects, and it fell silent
                // after them; the read then waits for each portion. A count cannot tell a line
                // that paused within the look and sent a few bytes more: those are taken as
                // having come before the pause, and the read may end that pause early.
                const auto counted = pace->last + pace->sinceLook;
                if (pace->sinceLook + kPaceSlack >= pace->due) {
                    pace->last = std::min(now, counted);
                    last = pace->last;
                    *pace = {pace->last, pace->due, pace->last + pace->due + kLookLag,
                             Clock::duration::zero()};
                } else {
                    // The count tells when the line fell silent to within kPaceSlack either
                    // way: the read ends that much later, within the slack the rule allows.
                    last = std::min(now, counted + kPaceSlack);
                    pace.reset();
                }
            }
        } else if (n > 0) {
            // Woken as they came (or found waiting): they came by now. Bytes that fill the time
            // since those before them keep the line's pace, where they are enough to tell it
            // from a reader that was only late for them.
            if (byteTime > Clock::duration::zero() && last && took >= 2 * kPaceSlack &&
                took <= kLookMost && took + kPaceSlack >= now - *last)
                pace = PaceFrom(now, took);
            // A pause goes on while each finds bytes, and starts once two finds come closer
            // together than a pause: it then costs fewer wake-ups than the bytes would.
            pausing = pausing || (last && now - *last < kReadPause);
            last = now;
        } else {
            pausing = false;
        }
        if (got == data.size())
            return ending(true);
        const auto until = last ? std::min(deadline, *last + kReadInterval) : deadline;
        if (now >= until)
            return ending(pace.has_value());
        // A look or a pause waits for no events: only a close or a vanished device ends it early.
        const bool sleeping = pace || (pausing && n > 0);
        // A look comes no later than the moment the bytes that fill the read are due (where the
        // line has not fallen short of that already): a read that slept past it would leave the
        // bytes after them waiting in the driver.
        auto look = until;
        if (pace) {
            const auto filled = pace->last + pace->sinceLook +
                                static_cast<Clock::rep>(data.size() - got) * byteTime + kLookLag;
            look = std::min(look, filled > now ? std::min(filled, pace->nextLook) : pace->nextLook);
        }
        const Wait waited = pace               ? WaitFor(0, look)
                            : pausing && n > 0 ? WaitFor(0, std::min(until, now + kReadPause))
                                               : WaitFor(POLLIN, until);
        if (waited == Wait::Closed || waited == Wait::Failed ||
            (!sleeping && waited == Wait::TimedOut))
            return ending(false);
    }
}

std::size_t LinuxPort::Write(const char* data, std::size_t length) {
    std::size_t done = 0;
    // A write that fails part way gives the count that went out, as the driver took it.
    while (done < length) {
        const ssize_t n = write(fd_, data + done, length - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n == 0 || errno != EAGAIN || WaitFor(POLLOUT, std::nullopt) != Wait::Ready)
            break;
    }
    return done;
}

std::optional<std::size_t> LinuxPort::Discard(Clock::time_point until) {
    char discarded[4096];
    for (;;) {
        const ssize_t n = read(fd_, discarded, sizeof discarded);
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN)
            return std::nullopt; // 0 is a hung-up line
        const Wait waited = WaitFor(POLLIN, until);
        if (waited == Wait::TimedOut)
            return 0;
        if (waited != Wait::Ready)
            return std::nullopt;
    }
}
