// The operating system's own handle of an open port, for the serial module's files that work on
// it beside SerBlocking: a descriptor on POSIX, a HANDLE on Windows. Not for the module's users,
// since a handle of theirs must never name a file opened after the port's close.
#pragma once

#include "SerBlocking.h"

#include <cstdint>
#include <functional>

// Calls use(native) while the port is held open, so that a close from another thread cannot
// free the handle under it; false (and no call) for a handle that is not open.
bool WithNativePort(PortHandle handle, const std::function<void(std::intptr_t native)>& use);
