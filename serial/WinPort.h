// One open port on Windows: the device, opened overlapped, and the event that releases its waits.
#pragma once

#include "LineErrors.h"
#include "Port.h"
#include "SerBlocking.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class WinPort final : public Port {
public:
    WinPort(HANDLE device, HANDLE wake, std::uint32_t readTimeoutMs, PortRate rate)
        : device_(device), wake_(wake),
          // Without a total time-out (0) the driver waits for the first byte for ever.
          readTimeout_(readTimeoutMs == 0 ? INFINITE : readTimeoutMs), rate_(rate) {}

    ~WinPort() override {
        // The driver would otherwise hold the close until queued output has
        // drained, which a stalled line never does.
        PurgeComm(device_, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
        CloseHandle(device_);
        CloseHandle(wake_);
    }

    // The steps that differ from Linux's (Port.h); the transfers in WinPort.cpp.
    PortRate Rate() const override { return rate_; }
    // The read's total time-out, which the driver keeps too, except Wine's now and then while
    // bytes keep coming in.
    std::chrono::milliseconds ReadTimeout() const override {
        return std::chrono::milliseconds(readTimeout_);
    }
    std::string Read(std::int32_t maxBytes, std::chrono::milliseconds limit) override;
    std::size_t Write(const char* data, std::size_t length) override;
    std::optional<std::size_t> Discard(Clock::time_point until) override;
    // Whether an operation failed as one on a removed device does.
    bool Gone() const override { return gone_.load(); }
    // The event resets by hand only, and nothing resets it.
    void WakeAll() const override { SetEvent(wake_); }

    // Reads the port's error flags, which clears them, into its running counts, and gives those.
    LineErrorCounts TallyLineErrors();

private:
    template <typename Start> std::optional<DWORD> Transfer(Start start, DWORD limitMs);

    HANDLE device_;
    HANDLE wake_;
    DWORD readTimeout_;
    PortRate rate_;
    std::atomic<bool> gone_{false};
    // The line's errors so far: ClearCommError clears the flags as it reads them, so every
    // reading is kept here.
    LineErrorTally lineErrors_;
};
