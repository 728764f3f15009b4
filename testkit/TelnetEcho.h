// The echo of one of the guest's ports over QEMU's telnet chardev (testkit/guestecho.cpp):
// what it takes in and sends back, a break, the slow far end's steps, and its counts of each.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

constexpr unsigned char kIac = 0xFF;
constexpr unsigned char kBreak = 0xF3;
constexpr std::size_t kStep = 256;
constexpr auto kStepEvery = std::chrono::microseconds(1000000 * kStep / 11520);

using Clock = std::chrono::steady_clock;

struct Totals {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    int breaks = 0;
    std::uint64_t queued = 0;
    std::uint64_t dropped = 0;

    bool operator==(const Totals&) const = default;
};

class TelnetEcho {
public:
    explicit TelnetEcho(int fd) : fd_(fd) {}

    // Takes in what the guest sent; false once QEMU has closed the socket.
    bool TakeIn() {
        unsigned char buffer[4096];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        for (ssize_t i = 0; i < n; ++i)
            TakeByte(buffer[i]);
        return true;
    }

    void QueueBreak() {
        out_.push_back(static_cast<char>(kIac));
        out_.push_back(static_cast<char>(kBreak));
        ++totals_.breaks;
    }

    // Paced, sends a step at a time; unpaced again, drops what it still holds.
    void Pace(bool paced) {
        if (paced == paced_)
            return;
        paced_ = paced;
        nextStep_ = Clock::now();
        if (!paced)
            Drop();
    }

    // Drops the echo it still holds; a break queued goes too. The second half of a pair whose
    // 0xFF went out stays: alone, that 0xFF would take the next byte for a telnet command.
    void Drop() {
        const bool halfSent = escaped_ && done_ < out_.size();
        const char second = halfSent ? out_[done_] : 0;
        out_.clear();
        done_ = 0;
        if (halfSent)
            out_.push_back(second);
        const std::uint64_t kept = halfSent && static_cast<unsigned char>(second) == kIac ? 1 : 0;
        totals_.dropped += totals_.queued - kept;
        totals_.queued = kept;
    }

    // How long the loop may wait before the next step is due.
    int WaitMs() const {
        if (!paced_ || !Owes())
            return 50;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextStep_ - Clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 50));
    }

    // Sends what it can of the echo owed (paced, what the steps due allow); false once QEMU
    // has closed the socket.
    bool SendOut() {
        while (done_ < out_.size()) {
            // A step at most a write: what sits in the socket is beyond a drop's reach.
            std::size_t may = std::min(out_.size() - done_, kStep);
            if (paced_) {
                const auto now = Clock::now();
                if (now < nextStep_)
                    return true;
                nextStep_ = std::max(nextStep_, now - kStepEvery) + kStepEvery;
            }
            const ssize_t n = write(fd_, out_.data() + done_, may);
            if (n < 0)
                return errno == EAGAIN || errno == EINTR;
            const std::uint64_t sentBefore = totals_.sent;
            for (ssize_t i = 0; i < n; ++i) {
                const auto byte = static_cast<unsigned char>(out_[done_ + i]);
                // A doubled 0xFF is one byte of the guest's, and a break none.
                if (escaped_) {
                    escaped_ = false;
                    totals_.sent += byte == kIac ? 1 : 0;
                } else if (byte == kIac) {
                    escaped_ = true;
                } else {
                    ++totals_.sent;
                }
            }
            totals_.queued -= totals_.sent - sentBefore;
            done_ += static_cast<std::size_t>(n);
        }
        out_.clear();
        done_ = 0;
        return true;
    }

    bool Owes() const { return done_ < out_.size(); }
    const Totals& Counts() const { return totals_; }

private:
    void TakeByte(unsigned char byte) {
        // QEMU opens the connection with telnet options, IAC and two bytes each; after them it
        // passes the guest's bytes as they are.
        if (opening_ > 0) {
            --opening_;
            return;
        }
        if (!started_ && byte == kIac) {
            opening_ = 2;
            return;
        }
        started_ = true;
        ++totals_.received;
        ++totals_.queued;
        out_.push_back(static_cast<char>(byte));
        // QEMU reads what it is sent as telnet: a 0xFF of the guest's goes back doubled.
        if (byte == kIac)
            out_.push_back(static_cast<char>(kIac));
    }

    const int fd_;
    bool paced_ = false;
    Clock::time_point nextStep_;
    bool started_ = false;
    int opening_ = 0;
    bool escaped_ = false;
    std::vector<char> out_;
    std::size_t done_ = 0;
    Totals totals_;
};
