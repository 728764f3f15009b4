// Opening a port on Linux: what the name is, who else holds it, and the line's settings.
#include "HandleTable.h"
#include "LinuxPort.h"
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
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace {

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
        if (error == EBUSY) {
            const std::optional<PortIdentity> port = IdentityOf(device);
            return fail(HeldNote(port ? LookForHolders(*port) : PortHolders{}, true, false));
        }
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
    // TIOCEXCL keeps out later opens of the tty but not root's; flock() keeps out cooperating
    // programs, root included, and a second open in this process. Neither sees a program that
    // opened the port before, so the processes' descriptors are looked through once the door is
    // shut behind this open.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(HeldNote(LookForHolders(IdentityOf(fd)), false, true));
    // Root's open passes a terminal's exclusive mode, so the mode is looked at here. A program
    // still holding the port keeps it; one killed while it held a pseudo-terminal left the mode
    // set for good, since the terminal lives on with its master: that mode is cleared.
    int exclusive = 0;
    const bool wasExclusive = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    if (!wasExclusive && ioctl(fd, TIOCEXCL) != 0)
        return refuse(SystemNote(errno));
    // Watched from before the look, so that a program the look cannot see is caught reading.
    const int watch = WatchPort(fd);
    const PortHolders holders = LookForHolders(IdentityOf(fd));
    if (holders.holder || holders.unseenSession) {
        if (!wasExclusive)
            ioctl(fd, TIOCNXCL);
        if (watch >= 0)
            close(watch);
        return refuse(HeldNote(holders, wasExclusive, false));
    }
    OpenNote = OpenedNote(holders, wasExclusive);
    const PortRate rate = Configure(fd, baudRate);
    // A port starts with empty queues, as a serial line does after its last close; a terminal
    // whose other end stayed open (a virtual plug) would hand over input meant for the last user.
    ioctl(fd, TCFLSH, TCIFLUSH);
    const auto port = std::make_shared<LinuxPort>(fd, readTimeoutMs, rate, watch);
    if (!port->Usable())
        return fail(SystemNote(EMFILE));
    return Ports().Add(port);
}

std::string ComOpenNote() {
    return OpenNote;
}
