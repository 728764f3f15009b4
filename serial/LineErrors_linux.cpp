// The line's error counts on Linux: the serial drivers' interrupt counters (TIOCGICOUNT).
#include "LineErrors.h"

#include "HandleTable.h"
#include "LinuxPort.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

std::optional<LineErrorCounts> ComPortLineErrors(PortHandle handle) {
    // Held while the ioctl runs, so that a close from another thread cannot free the descriptor.
    const auto port = Ports().Find<LinuxPort>(handle);
    serial_icounter_struct icount{};
    // A pseudo-terminal, and a driver that counts nothing, refuse the call.
    if (!port || ioctl(port->Fd(), TIOCGICOUNT, &icount) != 0)
        return std::nullopt;
    return LineErrorCounts{icount.frame, icount.overrun, icount.parity, icount.brk,
                           icount.buf_overrun};
}
