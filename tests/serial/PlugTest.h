// GoogleTest fixtures for tests that talk to a port through a loop-back plug.
#pragma once

#include "LoopPlug.h"
#include "RampPattern.h"
#include "SerBlocking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// Time since `start`: every time limit in the tests is measured with this.
inline Clock::duration Since(Clock::time_point start) {
    return Clock::now() - start;
}

// Reads until `size` bytes have come (or more than `limit` has passed: then fewer).
inline std::string ReadBytes(PortHandle port, std::size_t size, Clock::duration limit = 10s) {
    const auto start = Clock::now();
    std::string got;
    while (got.size() < size && Since(start) < limit)
        got += ReadComPort(port, static_cast<std::int32_t>(size - got.size()));
    return got;
}

// Waits until `count` has stayed the same for `still` (true), or `limit` has passed (false).
inline bool WaitUntilSettled(const std::atomic<std::int64_t>& count, Clock::duration still,
                             Clock::duration limit = 30s) {
    const auto start = Clock::now();
    auto last = count.load();
    auto changed = start;
    while (Since(changed) < still) {
        if (Since(start) > limit)
            return false;
        std::this_thread::sleep_for(10ms);
        if (const auto now = count.load(); now != last) {
            last = now;
            changed = Clock::now();
        }
    }
    return true;
}

// Starts a plug with the given options before each test (or skips the test where there can be
// none, under Wine) and closes the ports the test opened after it.
//
// With BREM_ECHO_PORT naming a real port whose far end echoes (the drivers stage's guest), a
// test that wants a plain echo runs on that port instead, and one that wants the plug's faults
// or its pace skips.
class PlugTest : public ::testing::Test {
protected:
    explicit PlugTest(std::vector<std::string> options = {}) : options_(std::move(options)) {}

    void SetUp() override {
        if (const char* port = std::getenv("BREM_ECHO_PORT"); port != nullptr && *port != 0) {
            if (!options_.empty())
                GTEST_SKIP() << "wants the virtual plug's faults or pace, not " << port;
            device_ = port;
            return;
        }
        plug_.emplace(options_);
        if (!plug_->Unavailable().empty())
            GTEST_SKIP() << plug_->Unavailable();
        device_ = plug_->Device();
    }

    void TearDown() override {
        for (const PortHandle port : ports_)
            CloseComPort(port);
    }

    // Opens the plug's port; the test may close it, or leave that to the fixture.
    PortHandle Open(std::int32_t baudRate = 115200, std::uint32_t readTimeoutMs = 1000) {
        const PortHandle port = OpenComDevice(device_, baudRate, readTimeoutMs);
        ports_.push_back(port);
        return port;
    }

    // The port the test talks to: the plug's, or BREM_ECHO_PORT.
    const std::string& Device() const { return device_; }
    // The plug; only where there is one (tests that need its counts do not run on a real port).
    LoopPlug& Plug() { return *plug_; }

private:
    std::vector<std::string> options_;
    std::string device_;
    std::optional<LoopPlug> plug_;
    std::vector<PortHandle> ports_;
};

// A plug that sends everything back.
class EchoPlug : public PlugTest {};

// A plug that reads nothing, so that writes block once the queues are full.
class StalledPlug : public PlugTest {
protected:
    StalledPlug() : PlugTest({"--stall-after", "0"}) {}
};

// A plug that sends back at 3840 bytes a second, as a 38400 baud line does.
class PacedPlug : public PlugTest {
protected:
    static constexpr int kBytesPerSecond = 3840;
    PacedPlug() : PlugTest({"--baud", "38400"}) {}
};
