// The operations that are the same on every platform.
#include "SerBlocking.h"

PortHandle OpenComPort(std::int32_t portNumber, std::int32_t baudRate,
                       std::uint32_t readTimeoutMs) {
    return OpenComDevice(ComPortDeviceName(portNumber), baudRate, readTimeoutMs);
}
