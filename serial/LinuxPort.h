// One open terminal on Linux: its descriptor, the eventfd that releases its waits, and the wait.
#pragma once

#include "Port.h"
#include "SerBlocking.h"

#include <asm/termbits.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// A watch on the node of the open terminal `fd` for other programs' accesses, or -1 where the
// system gives none.
int WatchPort(int fd);

class LinuxPort final : public Port {
public:
    LinuxPort(int fd, std::uint32_t readTimeoutMs, PortRate rate, int watch = -1)
        : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), watch_(watch),
          readTimeout_(readTimeoutMs), rate_(rate) {}

    ~LinuxPort() override {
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
        if (watch_ >= 0)
            close(watch_);
    }

    // The steps that differ from Windows' (Port.h); the transfers in LinuxPort.cpp.
    PortRate Rate() const override { return rate_; }
    std::chrono::milliseconds ReadTimeout() const override { return readTimeout_; }
    std::string Read(std::int32_t maxBytes, std::chrono::milliseconds limit) override;
    std::size_t Write(const char* data, std::size_t length) override;
    std::optional<std::size_t> Discard(Clock::time_point until) override;
    // The port's descriptor, for the Linux files that work on a port beside the operations.
    int Fd() const { return fd_; }

    // Releases every operation waiting in the port, now and later: the counter is never read
    // back, so the eventfd stays readable.
    void WakeAll() const override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = write(wake_, &one, sizeof one);
    }

    // Whether the device has gone for good: hung up (an unplugged USB adapter, a pseudo-terminal
    // whose master has closed: reads then find the end of file), or a driver that answers EIO or
    // ENODEV for a device it no longer has, which it may do before the hang-up.
    bool Gone() const override {
        pollfd device{fd_, POLLIN, 0};
        if (poll(&device, 1, 0) > 0 && (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return true;
        int lines = 0;
        return ioctl(fd_, TIOCMGET, &lines) != 0 && (errno == EIO || errno == ENODEV);
    }

    bool Usable() const { return wake_ >= 0; }
    // The watch on the port's node for other programs' accesses (PortWatch.h), or -1.
    int Watch() const { return watch_; }

    // What a read learnt of a line that runs full, for the next read to go on from.
    struct Pace {
        Clock::time_point last;     // when the line carried its last byte, by its pace
        Clock::duration due;        // the line's time in the portions each look expects
        Clock::time_point nextLook; // when the next look counts them
        Clock::duration sinceLook;  // the line's time in the bytes taken since the last look
    };

private:
    std::optional<Pace> TakePace() const {
        std::lock_guard guard(paceLock_);
        return std::exchange(pace_, std::nullopt);
    }
    void KeepPace(const std::optional<Pace>& pace) const {
        std::lock_guard guard(paceLock_);
        pace_ = pace;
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

    int fd_;
    int wake_;
    int watch_;
    std::chrono::milliseconds readTimeout_;
    PortRate rate_;
    mutable std::mutex paceLock_;
    mutable std::optional<Pace> pace_;
};
