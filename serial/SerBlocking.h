// Blocking serial port operations used by the test workers: the contract of every platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// One header for every platform. Each opens a port its own way, in the file the build picks
// (OpenPort_linux.cpp, OpenPort_win32.cpp); the operations on an open port are written once
// (SerBlocking.cpp), over each platform's Port (LinuxPort.h, WinPort.h). Nothing here depends on
// Qt.
//
// Errors are results: a failed open returns INVALID_HANDLE_VALUE, a failed read
// an empty string, a failed write 0. A read returns when it has maxBytes bytes,
// kReadInterval after the last byte once one has come, or readTimeoutMs after it began.
// Writes have no time-out, but CloseComPort releases a read or write that is
// blocked in the port, and a closed handle fails at once and is never reused.
// A read or write that a close or a hang-up ends part way still gives what it
// moved: no byte that went over the line is lost in this module.

// A read that has bytes ends once this long has passed without a further one.
inline constexpr std::chrono::milliseconds kReadInterval{5};

// An opaque number naming one open port; never the operating system's own
// descriptor, so that a closed handle cannot name a file opened later.
using PortHandle = std::intptr_t;

// The Win32 implementation includes <windows.h> after this header, whose macro
// of the same name (and the same value) then takes over in that file only.
inline constexpr PortHandle INVALID_HANDLE_VALUE = -1;

// Whether a port may also be named by its device path (/dev/ttyUSB0), where adapters have
// names of their own; Windows names every port by its COM number.
extern const bool DevicePathPorts;

// The system's name of port `portNumber`: \\.\COM5 on Windows, /dev/ttyS4 on
// POSIX (ttyS0 is COM1). Numbers of 0 or less give names that do not exist.
std::string ComPortDeviceName(std::int32_t portNumber);

// Opens ComPortDeviceName(portNumber); see OpenComDevice.
PortHandle OpenComPort(std::int32_t portNumber, std::int32_t baudRate, std::uint32_t readTimeoutMs);

// Opens `device` exclusively for reading and writing as 8N1 at `baudRate`,
// passing all 256 byte values unchanged. Only a serial device opens: a file,
// a directory, a pipe or a device that is no serial line is refused and left
// as it was, and on POSIX so are the process's own terminal (/dev/tty), the
// pseudo-terminal multiplexer (/dev/ptmx), a terminal in exclusive mode and,
// on Linux, one that another process has open (as far as /proc shows it; the
// far end of a pseudo-terminal, the process holding its master, is no other
// user). An exclusive mode that no process holds any longer (its program was
// killed) is cleared where the open may, as root. A configuration the driver
// refuses leaves the port open with the settings it keeps; ComPortRate tells
// whether the rate was among them.
PortHandle OpenComDevice(const std::string& device, std::int32_t baudRate,
                         std::uint32_t readTimeoutMs);

// What the calling thread's last OpenComDevice or OpenComPort had to say, as
// one line in plain words: after a failure, why the port would not open (no
// such device, not a serial port, permission denied and how to gain it, in use
// by which program, held in exclusive mode); after an open, what it had to set
// right first. Empty when there is nothing to say.
std::string ComOpenNote();

// How the open set the line's rate: `taken` when the driver accepted the rate asked for and
// reports one within kRateTolerancePercent of it; `actual` is the rate the driver reports the port
// runs at, 0 where it tells none. {false, 0} for a handle that is not open.
struct PortRate {
    bool taken = false;
    std::int64_t actual = 0;
};
PortRate ComPortRate(PortHandle handle);

// Drivers round a rate to one their clock divides into, and a UART copes with a few percent
// between the two ends, so a rate this close is the rate asked for.
inline constexpr std::int64_t kRateTolerancePercent = 3;

inline bool RateTaken(std::int64_t asked, std::int64_t actual) {
    const std::int64_t off = actual > asked ? actual - asked : asked - actual;
    return asked > 0 && off * 100 <= asked * kRateTolerancePercent;
}

// Closes the port, discarding output still queued, and releases any read or
// write blocked in it (the read returns what it had gathered, the write the
// count that went out, often none). False for a handle that is not open.
bool CloseComPort(PortHandle handle);

// Reads once: up to maxBytes bytes, possibly none.
std::string ReadComPort(PortHandle handle, std::int32_t maxBytes);

// Reads once as ReadComPort does, but gives up `limitMs` after it began if that comes before the
// port's read time-out: an empty result before then means the read failed.
std::string ReadComPortWithin(PortHandle handle, std::int32_t maxBytes, std::uint32_t limitMs);

// Writes once: returns the count the driver took, short when the write failed
// part way, 0 when it failed before a byte went out.
std::int32_t WriteComPort(PortHandle handle, const std::string& data);

// Whether the port has gone away, as an unplugged or reset adapter does: the driver said so to
// a read or a write (on Linux a read at end of file, EIO, ENODEV or a hang-up; on Windows the
// error codes of a removed device). Every read and write of it fails from then on. Ask after a
// call failed; false for a handle that is not open, and for a port that Stop closed.
bool ComPortGone(PortHandle handle);

// Reads and throws away whatever arrives until the line has been quiet for `quietMs`, or
// `mostMs` have passed since the call: echo of an earlier test still on its way.
void SettleComPort(PortHandle handle, std::uint32_t quietMs, std::uint32_t mostMs);
