// The port operations once a port is open, written once over either platform's Port.
#include "SerBlocking.h"
#include "HandleTable.h"
#include "Port.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>

using Clock = Port::Clock;

PortHandle OpenComPort(std::int32_t portNumber, std::int32_t baudRate,
                       std::uint32_t readTimeoutMs) {
    return OpenComDevice(ComPortDeviceName(portNumber), baudRate, readTimeoutMs);
}

PortRate ComPortRate(PortHandle handle) {
    const auto port = Ports().Find(handle);
    return port ? port->Rate() : PortRate{};
}

bool CloseComPort(PortHandle handle) {
    return Ports().Close(handle);
}

std::string ReadComPort(PortHandle handle, std::int32_t maxBytes) {
    const auto port = Ports().Find(handle);
    if (!port || maxBytes <= 0)
        return {};
    return port->Read(maxBytes, port->ReadTimeout());
}

std::string ReadComPortWithin(PortHandle handle, std::int32_t maxBytes, std::uint32_t limitMs) {
    const auto port = Ports().Find(handle);
    if (!port || maxBytes <= 0)
        return {};
    return port->Read(maxBytes, std::min(port->ReadTimeout(), std::chrono::milliseconds(limitMs)));
}

std::int32_t WriteComPort(PortHandle handle, const std::string& data) {
    const auto port = Ports().Find(handle);
    if (!port)
        return 0;
    // The count comes back as a 32-bit signed number, so a larger block is written short.
    const std::size_t length = std::min<std::size_t>(data.size(), INT32_MAX);
    return static_cast<std::int32_t>(port->Write(data.data(), length));
}

bool ComPortGone(PortHandle handle) {
    const auto port = Ports().Find(handle);
    return port && port->Gone();
}

void SettleComPort(PortHandle handle, std::uint32_t quietMs, std::uint32_t mostMs) {
    const auto port = Ports().Find(handle);
    if (!port)
        return;
    const auto start = Clock::now();
    const auto most = start + std::chrono::milliseconds(mostMs);
    const auto quiet = std::chrono::milliseconds(quietMs);
    auto until = std::min(most, start + quiet);
    // The port's own time-outs end a read kReadInterval after its last byte or at the read
    // time-out, neither of which is the quiet time asked for: the clock here decides.
    for (auto now = start; now < until; now = Clock::now()) {
        const auto discarded = port->Discard(until);
        if (!discarded)
            return;
        // A line that never falls quiet still ends the wait at `most`.
        if (*discarded > 0)
            until = std::min(most, Clock::now() + quiet);
    }
}
