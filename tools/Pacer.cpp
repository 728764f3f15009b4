// The token bucket's arithmetic.
#include "Pacer.h"

#include <algorithm>
#include <cmath>

// At 115200 baud rate_ is 11520 bytes a second and a portion is floor(11520 × 0.002) = 23 bytes;
// the clamp keeps a portion between 1 byte and kChunk.
Pacer::Pacer(std::uint64_t baud, Clock::time_point start)
    : rate_(static_cast<double>(baud) / kBitsPerByte),
      portion_(std::clamp(std::floor(rate_ * kPortionTime.count()), 1.0, double{kChunk})),
      tokens_(portion_), last_(start) {}

std::size_t Pacer::Allowance(std::size_t pending, Clock::time_point now) {
    Refill(now);
    // Fewer pending bytes than a portion lower the bar to their own count, so a short tail need
    // not wait for a full portion.
    if (tokens_ < Portion(pending))
        return 0;
    return std::min(pending, static_cast<std::size_t>(tokens_));
}

Clock::time_point Pacer::Next(std::size_t pending) const {
    // The credit still lacking, divided by the rate and counted from the last refill: 23 needed
    // with 5 held at 11520 bytes a second waits about 1.6 ms.
    const double wait = std::max(0.0, Portion(pending) - tokens_) / rate_;
    return last_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
}

double Pacer::Portion(std::size_t pending) const {
    return std::min(portion_, static_cast<double>(pending));
}

void Pacer::Refill(Clock::time_point now) {
    // Capped at kBucketPortions portions, so a long idle spell banks at most four portions of
    // credit.
    tokens_ = std::min(kBucketPortions * portion_,
                       tokens_ + std::chrono::duration<double>(now - last_).count() * rate_);
    last_ = now;
}
