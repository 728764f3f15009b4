// A virtual loop-back plug (tools/loopplug) for tests and benchmarks, without GoogleTest.
//
//     LoopPlug plug({"--drop", "3"});           // throws std::runtime_error if it cannot start
//     if (!plug.Unavailable().empty()) ...      // only under Wine: skip, giving that reason
//     PortHandle port = OpenComDevice(plug.Device(), 19200, 100);
//     ...
//     std::optional<PlugCounts> counts = plug.Stop();
//
// Link the CMake target loopplug_driver. On Linux (LoopPlug_posix.cpp) the plug is started as a
// child process, and the target builds the plug first. The plug ends with its LoopPlug, or when
// the thread that started it ends: start it from a thread that outlives it.
//
// A Windows program cannot start the plug: under Wine (LoopPlug_wine.cpp) the test harness
// (tests/harness/wine-tests.sh) runs it and links it as a COM port, and a LoopPlug asking for
// other options than the harness's plug has is Unavailable(), with a reason that tells the harness
// which plug to run the test against.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The plug's totals, from the line it prints on exit.
struct PlugCounts {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

class LoopPlug {
public:
    explicit LoopPlug(std::vector<std::string> options = {});
    ~LoopPlug();

    LoopPlug(const LoopPlug&) = delete;
    LoopPlug& operator=(const LoopPlug&) = delete;

    // Why no plug with these options can be had here; empty when there is one.
    const std::string& Unavailable() const { return unavailable_; }

    // The path of the plug's terminal on Linux, the COM port's device name on Windows.
    const std::string& Device() const { return device_; }

    // What the tool's COM field takes for this plug: its device path on Linux, the COM port's
    // number on Windows.
    const std::string& FieldText() const { return fieldText_; }

    // Waits up to `limit` for the plug to end by itself (--vanish-after); true once it has.
    bool WaitForExit(std::chrono::milliseconds limit);

    // Ends the plug (SIGTERM) and returns its totals; nothing under Wine, where the harness
    // owns the plug, or if the plug did not report them.
    std::optional<PlugCounts> Stop();

    // All the plug has written to stderr so far (after Stop or WaitForExit: all it wrote).
    const std::string& Stderr() const { return stderr_; }

private:
    // The options as one line, separated by spaces.
    std::string Joined() const {
        std::string joined;
        for (const auto& option : options_)
            joined += (joined.empty() ? "" : " ") + option;
        return joined;
    }

    // The plug as the platform runs it: a child process on Linux, the harness's link under Wine.
    struct Running;

    std::vector<std::string> options_;
    std::unique_ptr<Running> running_;
    std::string device_;
    std::string fieldText_;
    std::string unavailable_;
    std::string stderr_;
};
