// The line's error counts on Windows: the flags ClearCommError reads (and clears), tallied.
#include "LineErrors.h"

#include "HandleTable.h"
#include "WinPort.h"

std::optional<LineErrorCounts> ComPortLineErrors(PortHandle handle) {
    const auto port = Ports().Find<WinPort>(handle);
    if (!port)
        return std::nullopt;
    // The flags raised since the last read count too.
    return port->TallyLineErrors();
}
