// SerBlocking on the kernel32 communications functions.
#include "HandleTable.h"
#include "NativePort.h"
#include "SerBlocking.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The name means a PortHandle only until <windows.h> makes it a HANDLE macro.
static constexpr PortHandle kNoPort = INVALID_HANDLE_VALUE;

#include <windows.h>

namespace {

using Clock = std::chrono::steady_clock;

// The driver takes these as hints. A large input queue carries the line while the reader is busy
// (some 0.4 s at 3,000,000 baud); a small output queue keeps what a stalled line holds back small.
constexpr DWORD kInputQueueBytes = 131074;
constexpr DWORD kOutputQueueBytes = 255;

// One open device and the event that releases the operations waiting in it.
class Port {
public:
    Port(HANDLE device, HANDLE wake, std::uint32_t readTimeoutMs, PortRate rate)
        : device_(device), wake_(wake),
          // Without a total time-out (0) the driver waits for the first byte for ever.
          readTimeout_(readTimeoutMs == 0 ? INFINITE : readTimeoutMs), rate_(rate) {}
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    ~Port() {
        // The driver would otherwise hold the close until queued output has
        // drained, which a stalled line never does.
        PurgeComm(device_, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
        CloseHandle(device_);
        CloseHandle(wake_);
    }

    // The longest a read may take: the read's total time-out, which the driver
    // keeps too, except Wine's now and then while bytes keep coming in.
    DWORD ReadTimeout() const { return readTimeout_; }
    PortRate Rate() const { return rate_; }
    HANDLE Device() const { return device_; }

    // Releases every operation waiting in the port, now and later: the event
    // resets by hand only, and nothing resets it.
    void WakeAll() const { SetEvent(wake_); }

    // Runs one overlapped ReadFile or WriteFile (started by `start`) until it
    // ends, `limitMs` has passed (then it is cancelled and counts what it had
    // moved by then) or WakeAll is called. Gives the driver's count, also of an
    // operation that failed or was cancelled part way, since those bytes did
    // cross the line; nothing when it failed or WakeAll ended it before a byte
    // moved.
    //
    // The device is opened overlapped because a synchronous WriteFile that
    // flow control holds back cannot be ended: under Wine not even
    // CancelIoEx, CancelSynchronousIo, PurgeComm or CloseHandle release it.
    // Waiting on the operation together with the wake event can always be
    // ended.
    template <typename Start> std::optional<DWORD> Transfer(Start start, DWORD limitMs) {
        OVERLAPPED overlapped{};
        // An event of its own, since a read and a write run side by side on
        // the one device from two threads.
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!overlapped.hEvent)
            return std::nullopt;
        std::optional<DWORD> result;
        if (start(device_, &overlapped) || GetLastError() == ERROR_IO_PENDING) {
            const HANDLE events[] = {overlapped.hEvent, wake_};
            const DWORD woken = WaitForMultipleObjects(2, events, FALSE, limitMs);
            if (woken != WAIT_OBJECT_0)
                CancelIoEx(device_, &overlapped);
            // The buffer must outlive the I/O, so wait for it even when cancelled.
            DWORD count = 0;
            if (GetOverlappedResult(device_, &overlapped, &count, TRUE) || woken == WAIT_TIMEOUT ||
                count > 0)
                result = count;
        }
        CloseHandle(overlapped.hEvent);
        return result;
    }

private:
    HANDLE device_;
    HANDLE wake_;
    DWORD readTimeout_;
    PortRate rate_;
};

// What the calling thread's last open had to say (see ComOpenNote).
thread_local std::string OpenNote;

// Why CreateFileA failed, from its error code, in words a technician can act on.
std::string FailureNote(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
    case ERROR_DEV_NOT_EXIST:
        return "Not found: there is no such port. Is the adapter plugged in? The COM field lists "
               "the ports there are.";
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return "In use by another program: close it, then press Start again.";
    // A port already open elsewhere is refused with this code too.
    case ERROR_ACCESS_DENIED:
        return "Access denied: another program has the port open, or this user may not use it.";
    default:
        return "The system refuses: error " + std::to_string(error) + ".";
    }
}

} // namespace

const bool DevicePathPorts = false;

std::string ComPortDeviceName(std::int32_t portNumber) {
    // The device namespace: COM10 and above have no DOS name, so only this
    // form reaches every port.
    return "\\\\.\\COM" + std::to_string(portNumber);
}

PortHandle OpenComDevice(const std::string& device, std::int32_t baudRate,
                         std::uint32_t readTimeoutMs) {
    OpenNote.clear();
    const HANDLE file = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        OpenNote = FailureNote(GetLastError());
        return kNoPort;
    }
    // A file, a pipe or a console opens just as well, and a write would land
    // in it: only a character device with a line state is a port. Nothing has
    // been written to the file or set on it so far.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetFileType(file) != FILE_TYPE_CHAR || !GetCommState(file, &dcb)) {
        CloseHandle(file);
        OpenNote = "Not a serial port: the name opens a device that is no serial line.";
        return kNoPort;
    }
    const HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!wake) {
        OpenNote = FailureNote(GetLastError());
        CloseHandle(file);
        return kNoPort;
    }

    SetupComm(file, kInputQueueBytes, kOutputQueueBytes);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = static_cast<DWORD>(kReadInterval.count());
    timeouts.ReadTotalTimeoutConstant = readTimeoutMs;
    SetCommTimeouts(file, &timeouts);
    // A rate of 0 or less is no rate: as a DWORD it would be a huge one, and Wine hangs up a
    // line given 0. The port keeps the rate it has.
    if (baudRate > 0)
        dcb.BaudRate = static_cast<DWORD>(baudRate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    const bool accepted = SetCommState(file, &dcb);
    // A driver may round the rate it was given.
    DCB set{};
    set.DCBlength = sizeof set;
    const PortRate rate =
        GetCommState(file, &set)
            ? PortRate{accepted && RateTaken(baudRate, set.BaudRate), set.BaudRate}
            : PortRate{};

    return Ports<Port>().Add(std::make_shared<Port>(file, wake, readTimeoutMs, rate));
}

std::string ComOpenNote() {
    return OpenNote;
}

PortRate ComPortRate(PortHandle handle) {
    return Ports<Port>().Rate(handle);
}

bool CloseComPort(PortHandle handle) {
    return Ports<Port>().Close(handle);
}

namespace {

std::string ReadPort(Port& port, std::int32_t maxBytes, DWORD limitMs) {
    std::string data(static_cast<std::size_t>(maxBytes), '\0');
    const auto read = [&](HANDLE device, OVERLAPPED* overlapped) {
        return ReadFile(device, data.data(), static_cast<DWORD>(maxBytes), nullptr, overlapped);
    };
    const auto count = port.Transfer(read, limitMs);
    if (!count)
        return {};
    data.resize(*count);
    return data;
}

} // namespace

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
    return ReadPort(*port, maxBytes, std::min<DWORD>(port->ReadTimeout(), limitMs));
}

std::int32_t WriteComPort(PortHandle handle, const std::string& data) {
    const auto port = Ports<Port>().Find(handle);
    if (!port)
        return 0;
    // The count comes back as a 32-bit signed number, so a larger block is
    // written short.
    const auto length = static_cast<DWORD>(std::min<std::size_t>(data.size(), INT32_MAX));
    const auto write = [&](HANDLE device, OVERLAPPED* overlapped) {
        return WriteFile(device, data.data(), length, nullptr, overlapped);
    };
    return static_cast<std::int32_t>(port->Transfer(write, INFINITE).value_or(0));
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
    const auto read = [&discarded](HANDLE device, OVERLAPPED* overlapped) {
        return ReadFile(device, discarded, sizeof discarded, nullptr, overlapped);
    };
    // The port's time-outs end a read kReadInterval after its last byte or at the read
    // time-out, neither of which is the quiet time asked for: the clock here
    // decides, and holds each read to the quiet time still to go.
    for (auto now = start; now < until; now = Clock::now()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        const auto count = port->Transfer(read, static_cast<DWORD>(left.count()));
        if (!count)
            return;
        if (*count > 0)
            until = std::min(most, Clock::now() + quiet);
    }
}

bool WithNativePort(PortHandle handle, const std::function<void(std::intptr_t native)>& use) {
    const auto port = Ports<Port>().Find(handle);
    if (!port)
        return false;
    use(reinterpret_cast<std::intptr_t>(port->Device()));
    return true;
}
