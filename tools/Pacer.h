// The plug's pace: a token bucket that lets bytes through at the rate of a line of some baud.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

using Clock = std::chrono::steady_clock;

// The most the plug takes in or sends back at a time, and so the largest portion of a pace.
inline constexpr std::size_t kChunk = 64 * 1024;

// Lets bytes pass (the echo out, the far side's bytes in) at baud / kBitsPerByte bytes a second,
// in even portions of kPortionTime, as a UART's FIFO or a USB packet would. It holds
// kBucketPortions portions, so that a late wake-up keeps the credit it gained and the rate stays.
class Pacer {
public:
    // A start bit, eight data bits and a stop bit.
    static constexpr double kBitsPerByte = 10;
    static constexpr std::chrono::duration<double> kPortionTime = std::chrono::milliseconds(2);
    static constexpr double kBucketPortions = 4;

    // Starts at `start` with one portion in hand.
    Pacer(std::uint64_t baud, Clock::time_point start);

    // How many of `pending` bytes may pass at `now`: none until a full portion may.
    std::size_t Allowance(std::size_t pending, Clock::time_point now);

    // Takes the credit for `bytes` that passed.
    void Spend(std::size_t bytes) { tokens_ -= static_cast<double>(bytes); }

    // The bytes of a portion.
    std::size_t Depth() const { return static_cast<std::size_t>(portion_); }

    // When a full portion of `pending` bytes may pass.
    Clock::time_point Next(std::size_t pending) const;

private:
    double Portion(std::size_t pending) const;
    void Refill(Clock::time_point now);

    double rate_;
    double portion_;
    double tokens_;
    Clock::time_point last_;
};
