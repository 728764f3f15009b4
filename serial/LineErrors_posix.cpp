// The line's error counts on Linux: the serial drivers' interrupt counters (TIOCGICOUNT).
#include "LineErrors.h"
#include "NativePort.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

std::optional<LineErrorCounts> ComPortLineErrors(PortHandle handle) {
    std::optional<LineErrorCounts> counts;
    WithNativePort(handle, [&counts](std::intptr_t fd) {
        serial_icounter_struct icount{};
        // A pseudo-terminal, and a driver that counts nothing, refuse the call.
        if (ioctl(static_cast<int>(fd), TIOCGICOUNT, &icount) == 0)
            counts = LineErrorCounts{icount.frame, icount.overrun, icount.parity, icount.brk,
                                     icount.buf_overrun};
    });
    return counts;
}
