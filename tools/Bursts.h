// The echo in bursts: it flows for a while, then stops for a while, as a radio or network link
// does, or an adapter that holds what it received until a timer runs out.
#pragma once

#include "Pacer.h"

#include <chrono>

// On for `on`, then off for `off`, again and again from `start`.
class Bursts {
public:
    Bursts(Clock::duration on, Clock::duration off, Clock::time_point start)
        : on_(on), period_(on + off), start_(start) {}

    // Whether the echo flows at `now`.
    bool On(Clock::time_point now) const { return Phase(now) < on_; }

    // When the echo flows again: `now` itself while it flows.
    Clock::time_point NextOn(Clock::time_point now) const {
        const Clock::duration phase = Phase(now);
        return phase < on_ ? now : now + (period_ - phase);
    }

private:
    Clock::duration Phase(Clock::time_point now) const {
        return now < start_ ? Clock::duration::zero() : (now - start_) % period_;
    }

    Clock::duration on_;
    Clock::duration period_;
    Clock::time_point start_;
};
