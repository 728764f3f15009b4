// The line's errors on Windows: ClearCommError's flags, each kind seen counting once.
#include "LineErrors.h"
#include "NativePort.h"

#include <windows.h>

std::optional<LineErrorCounts> ComPortLineErrors(PortHandle handle) {
    std::optional<LineErrorCounts> counts;
    WithNativePort(handle, [&counts](std::intptr_t native) {
        DWORD errors = 0;
        if (!ClearCommError(reinterpret_cast<HANDLE>(native), &errors, nullptr))
            return;
        const auto seen = [errors](DWORD flag) { return (errors & flag) != 0 ? 1 : 0; };
        counts = LineErrorCounts{seen(CE_FRAME), seen(CE_OVERRUN), seen(CE_RXPARITY),
                                 seen(CE_BREAK), seen(CE_RXOVER)};
    });
    return counts;
}
