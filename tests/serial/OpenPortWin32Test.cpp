// What the Windows open refuses as no port: devices that open as files do but answer no
// communications call.
#include "SerBlocking.h"

// The name means a PortHandle only until <windows.h> makes it a HANDLE macro.
static constexpr PortHandle kNoPort = INVALID_HANDLE_VALUE;

#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>

namespace {

// A character device that is no communications device (NUL) and a pipe: the open refuses both,
// and says why.
TEST(DeviceFiles, WhatIsNoCommunicationsDeviceIsRefusedAndSaysSo) {
    const std::string pipe =
        "\\\\.\\pipe\\brem-not-a-port-" + std::to_string(std::random_device{}());
    const HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                           4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    for (const std::string& device : {std::string("\\\\.\\NUL"), pipe}) {
        EXPECT_EQ(OpenComDevice(device, 19200, 100), kNoPort) << device;
        EXPECT_EQ(ComOpenNote(),
                  "Not a serial port: the name opens a device that is no serial line.")
            << device;
    }
    CloseHandle(server);
}

} // namespace
