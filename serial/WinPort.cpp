// The steps of the port operations that are Windows' own: overlapped reads and writes on the
// kernel32 communications functions, each waiting beside the event that the close sets.
#include "WinPort.h"

#include "RemovedDevice_win32.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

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
template <typename Start> std::optional<DWORD> WinPort::Transfer(Start start, DWORD limitMs) {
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
        const bool done = GetOverlappedResult(device_, &overlapped, &count, TRUE);
        const DWORD error = done ? ERROR_SUCCESS : GetLastError();
        if (done || woken == WAIT_TIMEOUT || count > 0)
            result = count;
        else if (RemovedDeviceError(error))
            gone_.store(true);
    } else if (RemovedDeviceError(GetLastError())) {
        gone_.store(true);
    }
    CloseHandle(overlapped.hEvent);
    return result;
}

LineErrorCounts WinPort::TallyLineErrors() {
    DWORD flags = 0;
    const DWORD errors = ClearCommError(device_, &flags, nullptr) ? flags : 0;
    const auto seen = [errors](DWORD flag) { return (errors & flag) != 0; };
    return lineErrors_.Add(
        {seen(CE_FRAME), seen(CE_OVERRUN), seen(CE_RXPARITY), seen(CE_BREAK), seen(CE_RXOVER)});
}

std::string WinPort::Read(std::int32_t maxBytes, std::chrono::milliseconds limit) {
    std::string data(static_cast<std::size_t>(maxBytes), '\0');
    const auto read = [&](HANDLE device, OVERLAPPED* overlapped) {
        return ReadFile(device, data.data(), static_cast<DWORD>(maxBytes), nullptr, overlapped);
    };
    // At most the read time-out, which INFINITE, the largest DWORD, may be.
    const auto count = Transfer(read, static_cast<DWORD>(limit.count()));
    // An error ends a read early, and where the driver's settings abort on errors, every read
    // and write fails until the flags have been read.
    if (!count || *count < static_cast<DWORD>(maxBytes))
        TallyLineErrors();
    if (!count)
        return {};
    data.resize(*count);
    return data;
}

std::size_t WinPort::Write(const char* data, std::size_t length) {
    const auto write = [&](HANDLE device, OVERLAPPED* overlapped) {
        return WriteFile(device, data, static_cast<DWORD>(length), nullptr, overlapped);
    };
    return Transfer(write, INFINITE).value_or(0);
}

std::optional<std::size_t> WinPort::Discard(Clock::time_point until) {
    char discarded[4096];
    const auto read = [&discarded](HANDLE device, OVERLAPPED* overlapped) {
        return ReadFile(device, discarded, sizeof discarded, nullptr, overlapped);
    };
    // The port's time-outs would end the read kReadInterval after its last byte or at the read
    // time-out: the transfer is held to the time left instead.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    return Transfer(read,
                    static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
}
