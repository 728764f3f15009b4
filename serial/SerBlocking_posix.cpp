// The port operations on Linux once a port is open: reads, writes, the settling wait, the close.
#include "HandleTable.h"
#include "NativePort.h"
#include "PosixPort.h"
#include "SerBlocking.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using Port = PosixPort;
using Clock = PosixPort::Clock;

// Waking for every small portion costs more than its bytes where portions come closer together
// than this: a read then gathers them for this long at a time. It sees their last byte late by
// at most this much, and so ends that much after kReadInterval at worst.
constexpr auto kReadPause = std::chrono::microseconds(500);

std::string ReadPort(const Port& port, std::int32_t maxBytes, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    auto until = deadline;
    std::string data(static_cast<std::size_t>(maxBytes), '\0');
    std::size_t got = 0;
    // A close or a hang-up ends the read with what it has: those bytes did cross the line.
    const auto gathered = [&data, &got] {
        data.resize(got);
        return data;
    };
    // When this read last found bytes, and whether it is pausing to gather them.
    std::optional<Clock::time_point> lastSeen;
    bool pausing = false;
    for (;;) {
        const ssize_t n = read(port.Fd(), data.data() + got, data.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (got == data.size())
                return data;
            const auto seen = Clock::now();
            until = std::min(deadline, seen + kReadInterval);
            // A pause goes on while each finds bytes, and starts once two finds come closer
            // together than a pause: it then costs fewer wake-ups than the bytes would.
            pausing = pausing || (lastSeen && seen - *lastSeen < kReadPause);
            lastSeen = seen;
            // A read of a terminal takes all it holds, so the next bytes are waited for at once
            // (should any be left, the wait ends at once).
            // A pause waits for no events: only a close or a vanished device ends it early.
            const Port::Wait waited = pausing
                                          ? port.WaitFor(0, std::min(deadline, seen + kReadPause))
                                          : port.WaitFor(POLLIN, until);
            if (waited == Port::Wait::Closed || waited == Port::Wait::Failed ||
                (!pausing && waited == Port::Wait::TimedOut))
                return gathered();
            continue;
        }
        pausing = false;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN)
            return gathered(); // 0 is a hung-up line
        if (port.WaitFor(POLLIN, until) != Port::Wait::Ready)
            return gathered();
    }
}

} // namespace

PortRate ComPortRate(PortHandle handle) {
    return Ports<Port>().Rate(handle);
}

bool CloseComPort(PortHandle handle) {
    return Ports<Port>().Close(handle);
}

std::string ReadComPort(PortHandle handle, std::int32_t maxBytes) {
    const auto port = Ports<Port>().Find(handle);
    if (!port || maxBytes <= 0)
        return {};
    return ReadPort(*port, maxBytes, port->ReadTimeout());
}

std::string ReadComPortWithin(PortHandle handle, std::int32_t maxBytes, std::uint32_t limitMs) {
    const auto port = Ports<Port>().Find(handle);
    if (!port || maxBytes <= 0)
        return {};
    return ReadPort(
        *port, maxBytes,
        std::min<Clock::duration>(port->ReadTimeout(), std::chrono::milliseconds(limitMs)));
}

std::int32_t WriteComPort(PortHandle handle, const std::string& data) {
    const auto port = Ports<Port>().Find(handle);
    if (!port)
        return 0;
    // The count comes back as a 32-bit signed number, so a larger block is written short.
    const std::size_t length = std::min<std::size_t>(data.size(), INT32_MAX);
    std::size_t done = 0;
    // A write that fails part way gives the count that went out, as the driver took it.
    while (done < length) {
        const ssize_t n = write(port->Fd(), data.data() + done, length - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n == 0 || errno != EAGAIN ||
                 port->WaitFor(POLLOUT, std::nullopt) != Port::Wait::Ready)
            break;
    }
    return static_cast<std::int32_t>(done);
}

void SettleComPort(PortHandle handle, std::uint32_t quietMs, std::uint32_t mostMs) {
    const auto port = Ports<Port>().Find(handle);
    if (!port)
        return;
    const auto start = Clock::now();
    const auto most = start + std::chrono::milliseconds(mostMs);
    const auto quiet = std::chrono::milliseconds(quietMs);
    auto until = std::min(most, start + quiet);
    char discarded[4096];
    for (;;) {
        const ssize_t n = read(port->Fd(), discarded, sizeof discarded);
        if (n > 0) {
            const auto seen = Clock::now();
            // A line that never falls quiet still ends the wait at `most`.
            if (seen >= most)
                return;
            until = std::min(most, seen + quiet);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n == 0 || errno != EAGAIN || port->WaitFor(POLLIN, until) != Port::Wait::Ready) {
            return;
        }
    }
}

bool WithNativePort(PortHandle handle, const std::function<void(std::intptr_t native)>& use) {
    const auto port = Ports<Port>().Find(handle);
    if (!port)
        return false;
    use(port->Fd());
    return true;
}
