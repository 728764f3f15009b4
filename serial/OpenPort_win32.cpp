// Opening a port on Windows: what the name opens, the line's settings, and the reasons for a
// failure.
#include "SerBlocking.h"

// The name means a PortHandle only until <windows.h> makes it a HANDLE macro.
static constexpr PortHandle kNoPort = INVALID_HANDLE_VALUE;

#include "HandleTable.h"
#include "WinPort.h"

#include <memory>
#include <string>

namespace {

// The driver takes these as hints. A large input queue carries the line while the reader is busy
// (some 0.4 s at 3,000,000 baud); a small output queue keeps what a stalled line holds back small.
constexpr DWORD kInputQueueBytes = 131074;
constexpr DWORD kOutputQueueBytes = 255;

// What the calling thread's last open had to say (see ComOpenNote).
thread_local std::string OpenNote;

// Why CreateFileA failed, from its error code, in words a technician can act on.
std::string OpenFailureNote(DWORD error) {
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

// Whether `file` is a port (a character device that answers as a communications device), and if
// so the line state to configure it from into `dcb`: the driver's own, or, where the driver
// cannot tell it, a zeroed one that it takes. Looks only: nothing is written to the file or set.
bool StartingLineState(HANDLE file, DCB& dcb) {
    // A file, a pipe or a console opens just as well, and a write would land in it. A driver
    // that cannot tell its state still answers for its properties or its time-outs.
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    if (GetFileType(file) != FILE_TYPE_CHAR)
        return false;
    if (GetCommState(file, &dcb))
        return true;
    COMMPROP properties{};
    COMMTIMEOUTS timeouts{};
    if (!GetCommProperties(file, &properties) && !GetCommTimeouts(file, &timeouts))
        return false;
    // The state it will be given is all of the program's own, then: zeroed but for binary mode,
    // which Windows requires, and XON and XOFF characters that differ, without which
    // SetCommState refuses it (flow control stays off).
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    dcb.fBinary = TRUE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return true;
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
        OpenNote = OpenFailureNote(GetLastError());
        return kNoPort;
    }
    DCB dcb{};
    if (!StartingLineState(file, dcb)) {
        CloseHandle(file);
        OpenNote = "Not a serial port: the name opens a device that is no serial line.";
        return kNoPort;
    }
    const HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!wake) {
        OpenNote = OpenFailureNote(GetLastError());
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

    return Ports().Add(std::make_shared<WinPort>(file, wake, readTimeoutMs, rate));
}

std::string ComOpenNote() {
    return OpenNote;
}
