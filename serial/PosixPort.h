// One open terminal on Linux: its descriptor, the eventfd that releases its waits, and the wait.
#pragma once

#include "SerBlocking.h"

#include <asm/termbits.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

class PosixPort {
public:
    using Clock = std::chrono::steady_clock;

    PosixPort(int fd, std::uint32_t readTimeoutMs, PortRate rate)
        : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), readTimeout_(readTimeoutMs),
          rate_(rate) {}
    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;

    ~PosixPort() {
        // Output still queued would make close() wait for the tty's closing delay (30 s by
        // default) on a line that flow control holds back; a write may have queued more since
        // CloseComPort, so the queues are discarded here, when no operation is left.
        ioctl(fd_, TCFLSH, TCIOFLUSH);
        // The exclusive flag, which the open set, belongs to the tty, not to this descriptor: a
        // pseudo-terminal lives on while its master is open (a virtual plug's), and the flag with
        // it would make every later open by a user without CAP_SYS_ADMIN fail with EBUSY.
        ioctl(fd_, TIOCNXCL);
        close(fd_);
        if (wake_ >= 0)
            close(wake_);
    }

    bool Usable() const { return wake_ >= 0; }
    int Fd() const { return fd_; }
    std::chrono::milliseconds ReadTimeout() const { return readTimeout_; }
    PortRate Rate() const { return rate_; }

    // Releases every operation waiting in the port, now and later: the counter is never read
    // back, so the eventfd stays readable.
    void WakeAll() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = write(wake_, &one, sizeof one);
    }

    enum class Wait { Ready, TimedOut, Closed, Failed };

    // Waits until the device is ready for `events`, the port is closed, or `deadline` has passed
    // (no deadline: waits without limit). The one clock of every time-out in this file.
    Wait WaitFor(short events, std::optional<Clock::time_point> deadline) const {
        for (;;) {
            timespec remaining{};
            if (deadline) {
                const auto left = *deadline - Clock::now();
                if (left <= Clock::duration::zero())
                    return Wait::TimedOut;
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                remaining.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
                remaining.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            }
            pollfd fds[] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
            const int ready = ppoll(fds, 2, deadline ? &remaining : nullptr, nullptr);
            if (ready < 0 && errno != EINTR)
                return Wait::Failed;
            if (ready <= 0)
                continue; // the loop decides on the clock, not on ppoll's rounding
            if (fds[1].revents != 0)
                return Wait::Closed;
            // A vanished device (pty master closed, USB adapter unplugged) reports a hang-up
            // or an error for good: fail now rather than spin on it.
            if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                return Wait::Failed;
            return Wait::Ready;
        }
    }

private:
    int fd_;
    int wake_;
    std::chrono::milliseconds readTimeout_;
    PortRate rate_;
};
