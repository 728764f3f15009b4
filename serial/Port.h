// One open port as the operations of SerBlocking.h see it, on every platform.
#pragma once

#include "SerBlocking.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The operations are written once, over this class (SerBlocking.cpp); each platform's port
// (LinuxPort.h, WinPort.h) gives the few steps that differ. Nothing here depends on the system.
class Port {
public:
    // The one clock of every time-out in the module.
    using Clock = std::chrono::steady_clock;

    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    virtual ~Port() = default;

    // How the open set the line's rate (ComPortRate).
    virtual PortRate Rate() const = 0;
    // The longest a read may take, as the open was asked for it.
    virtual std::chrono::milliseconds ReadTimeout() const = 0;
    // One read as ReadComPort describes it, given up `limit` after it began.
    virtual std::string Read(std::int32_t maxBytes, std::chrono::milliseconds limit) = 0;
    // One write of `length` bytes: the count that went out.
    virtual std::size_t Write(const char* data, std::size_t length) = 0;
    // Reads what comes by `until` and throws it away: how many bytes that was (0: none came);
    // nothing once the port failed or was closed.
    virtual std::optional<std::size_t> Discard(Clock::time_point until) = 0;
    // Whether the device has gone (ComPortGone).
    virtual bool Gone() const = 0;
    // Releases every operation waiting in the port, now and later: the close.
    virtual void WakeAll() const = 0;

protected:
    Port() = default;
};
