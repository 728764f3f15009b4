// The plug at work: one poll loop takes the far side's bytes in and sends the echo back.
#pragma once

#include "Bursts.h"
#include "EchoFaults.h"
#include "Pacer.h"
#include "PlugOptions.h"
#include "PlugTerminal.h"

#include <cstdint>
#include <optional>
#include <vector>

struct PlugTotals {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

class PollLoop {
public:
    // Starts the clocks of --stall-after and of the pace now.
    PollLoop(const PlugOptions& options, const PlugTerminal& terminal, int stopSignals);

    // Runs until a stop signal comes or the time to vanish has come; gives what went through.
    PlugTotals Run();

private:
    // When the loop must look again though the terminal has nothing to report.
    std::optional<Clock::time_point> Deadline(Clock::time_point now, bool taking, std::size_t take,
                                              std::size_t pending, std::size_t may) const;
    // How many bytes of the echo owed may be sent at `now`.
    std::size_t Allowance(Clock::time_point now);
    void SendEcho();
    // Reads up to `take` bytes, or the flushes the program made.
    void TakeIn(std::size_t take);
    // Waits while no program has the terminal open; gives whether a stop signal came.
    bool Idle();
    void DropEcho();
    // What the far side did, with the totals now, on stderr (--trace).
    void Trace(const char* what) const;

    const PlugOptions& options_;
    const PlugTerminal& terminal_;
    const int stopSignals_;
    const std::optional<Clock::time_point> stallAt_;
    std::optional<Clock::time_point> vanishAt_;
    std::optional<Pacer> outlet_;
    std::optional<Pacer> intake_;
    const std::optional<Bursts> bursts_;
    Echo echo_;
    const std::size_t portion_;
    std::vector<char> in_;
    // The echo owed; the first outDone_ bytes of it have gone.
    std::vector<char> out_;
    std::size_t outDone_ = 0;
    PlugTotals totals_;
    // Whether a program has the terminal open, as its bytes or flushes show, and has sent since.
    bool farSideOpen_ = false;
    bool farSideSent_ = false;
};
