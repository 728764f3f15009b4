// The operating system's own handle of an open port, for the serial module's own files.
#pragma once

#include "SerBlocking.h"

#include <cstdint>
#include <functional>

// A descriptor on POSIX, a HANDLE on Windows, for the files that work on a port beside
// SerBlocking. Not for the module's users, since a handle of theirs must never name a file
// opened after the port's close.

// Calls use(native) while the port is held open, so that a close from another thread cannot
// free the handle under it; false (and no call) for a handle that is not open.
bool WithNativePort(PortHandle handle, const std::function<void(std::intptr_t native)>& use);
