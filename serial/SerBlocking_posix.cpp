// The serial port operations on Linux: termios2, poll() and an eventfd per port.
#include "HandleTable.h"
#include "NativePort.h"
#include "OpenNotes.h"
#include "PortHolders.h"
#include "SerBlocking.h"

#ifndef __linux__
#error "This file sets any baud rate through Linux's termios2; other systems need their own file."
#endif

// glibc's <termios.h> knows only the fixed Bnnn rates and its struct termios clashes with the
// kernel's; the kernel's termios2 takes any rate, so the line is set through the kernel's own
// header and ioctls alone, and <termios.h> is never included in this file.
#include <asm/termbits.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Waking for every small portion costs more than its bytes where portions come closer together
// than this: a read then gathers them for this long at a time. It sees their last byte late by
// at most this much, and so ends that much after kReadInterval at worst.
constexpr auto kReadPause = std::chrono::microseconds(500);

class Port {
public:
    Port(int fd, std::uint32_t readTimeoutMs, PortRate rate)
        : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), readTimeout_(readTimeoutMs),
          rate_(rate) {}
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    ~Port() {
        // Output still queued would make close() wait for the tty's closing delay (30 s by
        // default) on a line that flow control holds back; a write may have queued more since
        // CloseComPort, so the queues are discarded here, when no operation is left.
        ioctl(fd_, TCFLSH, TCIOFLUSH);
        // The exclusive flag, which the open set, belongs to the tty, not to this descriptor: a
        // pseudo-terminal lives on while its master is open (a virtual plug's), and the flag with
        // it would make every later open by a user without CAP_SYS_ADMIN fail with EBUSY.
        ioctl(fd_, TIOCNXCL);
        close(fd_);
        if (wake_ >= 0)
            close(wake_);
    }

    bool Usable() const { return wake_ >= 0; }
    int Fd() const { return fd_; }
    std::chrono::milliseconds ReadTimeout() const { return readTimeout_; }
    PortRate Rate() const { return rate_; }

    // Releases every operation waiting in the port, now and later: the counter is never read
    // back, so the eventfd stays readable.
    void WakeAll() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = write(wake_, &one, sizeof one);
    }

    enum class Wait { Ready, TimedOut, Closed, Failed };

    // Waits until the device is ready for `events`, the port is closed, or `deadline` has passed
    // (no deadline: waits without limit). The one clock of every time-out in this file.
    Wait WaitFor(short events, std::optional<Clock::time_point> deadline) const {
        for (;;) {
            timespec remaining{};
            if (deadline) {
                const auto left = *deadline - Clock::now();
                if (left <= Clock::duration::zero())
                    return Wait::TimedOut;
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                remaining.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
                remaining.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            }
            pollfd fds[] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
            const int ready = ppoll(fds, 2, deadline ? &remaining : nullptr, nullptr);
            if (ready < 0 && errno != EINTR)
                return Wait::Failed;
            if (ready <= 0)
                continue; // the loop decides on the clock, not on ppoll's rounding
            if (fds[1].revents != 0)
                return Wait::Closed;
            // A vanished device (pty master closed, USB adapter unplugged) reports a hang-up
            // or an error for good: fail now rather than spin on it.
            if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                return Wait::Failed;
            return Wait::Ready;
        }
    }

private:
    int fd_;
    int wake_;
    std::chrono::milliseconds readTimeout_;
    PortRate rate_;
};

// Raw 8N1: every byte value passes unchanged both ways. Flow control by RTS/CTS, modem lines and
// error handling stay as the driver has them.
void MakeRaw8N1(termios2& line) {
    line.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON |
                      IXOFF | IXANY | INPCK);
    line.c_oflag &= ~OPOST;
    line.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    // With VMIN 0 a non-blocking read of an empty queue returns 0, which could not be told from
    // a hang-up; with VMIN 1 it fails with EAGAIN and poll() reports every single byte.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
}

PortRate Configure(int fd, std::int32_t baudRate) {
    termios2 line{};
    if (ioctl(fd, TCGETS2, &line) != 0)
        return {};
    MakeRaw8N1(line);
    ioctl(fd, TCSETS2, &line);
    // The speed goes on its own, so that a rate the driver refuses costs only the rate. A rate of
    // 0 would hang the line up (B0), and negative ones mean nothing: those keep the old speed.
    bool accepted = false;
    if (baudRate > 0) {
        line.c_cflag = (line.c_cflag & ~(CBAUD | CIBAUD)) | BOTHER; // input speed follows output
        line.c_ospeed = static_cast<speed_t>(baudRate);
        line.c_ispeed = line.c_ospeed;
        accepted = ioctl(fd, TCSETS2, &line) == 0;
    }
    // A driver may round the rate, or keep its old one and still report success.
    termios2 set{};
    if (ioctl(fd, TCGETS2, &set) != 0)
        return {};
    return {accepted && RateTaken(baudRate, set.c_ospeed), set.c_ospeed};
}

// Terminals that are no port: /dev/tty is whichever terminal controls the opening process (the
// user's own, left raw and full of binary), and the multiplexer (/dev/ptmx, /dev/pts/ptmx) makes
// a new pseudo-terminal master on every open.
bool IsTerminalAlias(dev_t device) {
    return device == makedev(5, 0) || device == makedev(5, 2);
}

// Pseudo-terminals (UNIX98) are numbered through the minor numbers of these majors.
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;

int PtyIndex(dev_t device) {
    const unsigned major = ::major(device);
    if (major < kFirstPtyMajor || major > kLastPtyMajor)
        return -1;
    // The kernel counts a terminal's minor number in 20 bits.
    return static_cast<int>(((major - kFirstPtyMajor) << 20) | ::minor(device));
}

// The name by which /proc shows the descriptor `fd` in every process: the path as typed may be a
// link (/tmp/loop) or have a different spelling.
std::string KernelPath(int fd, const std::string& typed) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    return n > 0 && static_cast<std::size_t>(n) < sizeof target
               ? std::string(target, static_cast<std::size_t>(n))
               : typed;
}

// The name as the kernel gives it in /proc, for a device that could not be opened.
std::string ResolvedPath(const std::string& device) {
    const std::unique_ptr<char, void (*)(void*)> resolved(realpath(device.c_str(), nullptr),
                                                          &std::free);
    return resolved ? std::string(resolved.get()) : device;
}

// What the calling thread's last open had to say (see ComOpenNote).
thread_local std::string OpenNote;

} // namespace

const bool DevicePathPorts = true;

std::string ComPortDeviceName(std::int32_t portNumber) {
    return "/dev/ttyS" + std::to_string(std::int64_t{portNumber} - 1);
}

PortHandle OpenComDevice(const std::string& device, std::int32_t baudRate,
                         std::uint32_t readTimeoutMs) {
    OpenNote.clear();
    const auto fail = [](std::string note) {
        OpenNote = std::move(note);
        return INVALID_HANDLE_VALUE;
    };
    // The name is looked at before anything is opened: opening a file that is no device can
    // change it (a FIFO's writer sees a reader), and only a character device can be a port.
    struct stat named {};
    if (stat(device.c_str(), &named) != 0)
        return fail(MissingNote(device, errno));
    if (!S_ISCHR(named.st_mode) || IsTerminalAlias(named.st_rdev))
        return fail(NotAPortNote(device));
    // Non-blocking, so that the open does not wait for carrier on a line without CLOCAL and so
    // that every wait goes through poll(), where a close can end it.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return fail(PermissionNote(device, named));
        // A terminal in exclusive mode refuses every open but root's.
        if (error == EBUSY)
            return fail(HeldNote(LookForHolders(ResolvedPath(device), PtyIndex(named.st_rdev)),
                                 true, false));
        if (error == ENOENT || error == ENXIO || error == ENODEV || error == EIO)
            return fail(MissingNote(device, error));
        return fail(SystemNote(error));
    }
    const auto refuse = [fd, &fail](std::string note) {
        close(fd);
        return fail(std::move(note));
    };
    // The name may have been given to another file between stat() and open().
    struct stat opened {};
    termios2 line{};
    if (fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return refuse(SystemNote(ESTALE));
    if (ioctl(fd, TCGETS2, &line) != 0)
        return refuse(NotAPortNote(device));
    const std::string kernelPath = KernelPath(fd, device);
    const int ptyIndex = PtyIndex(opened.st_rdev);
    // TIOCEXCL keeps out later opens of the tty but not root's; flock() keeps out cooperating
    // programs, root included, and a second open in this process. Neither sees a program that
    // opened the port before, so the processes' descriptors are looked through once the door is
    // shut behind this open.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(HeldNote(LookForHolders(kernelPath, ptyIndex), false, true));
    // Root's open passes a terminal's exclusive mode, so the mode is looked at here. A program
    // still holding the port keeps it; one killed while it held a pseudo-terminal left the mode
    // set for good, since the terminal lives on with its master: that mode is cleared.
    int exclusive = 0;
    const bool wasExclusive = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    if (!wasExclusive && ioctl(fd, TIOCEXCL) != 0)
        return refuse(SystemNote(errno));
    if (const PortHolders holders = LookForHolders(kernelPath, ptyIndex); holders.holder) {
        if (!wasExclusive)
            ioctl(fd, TIOCNXCL);
        return refuse(HeldNote(holders, wasExclusive, false));
    }
    if (wasExclusive)
        OpenNote = ClearedNote();
    const PortRate rate = Configure(fd, baudRate);
    // A port starts with empty queues, as a serial line does after its last close; a terminal
    // whose other end stayed open (a virtual plug) would hand over input meant for the last user.
    ioctl(fd, TCFLSH, TCIFLUSH);
    const auto port = std::make_shared<Port>(fd, readTimeoutMs, rate);
    if (!port->Usable())
        return fail(SystemNote(EMFILE));
    return Ports<Port>().Add(port);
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
            // A read of a terminal takes all it holds, so the next bytes are waited for at once.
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
