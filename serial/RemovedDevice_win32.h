// The Win32 error codes with which a port's reads and writes fail once its device has gone.
#pragma once

#include <windows.h>

// ERROR_NO_SUCH_DEVICE, which MinGW-w64's headers lack.
inline constexpr DWORD kNoSuchDevice = 433;

inline bool RemovedDeviceError(DWORD error) {
    switch (error) {
    // What the system's error codes say of a device that has gone.
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case kNoSuchDevice:
    // A surprise-removed device's driver fails what it is sent as in an invalid state
    // (STATUS_INVALID_DEVICE_STATE), or, while its removal is pending, as denied
    // (STATUS_DELETE_PENDING).
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    // Wine passes a hung-up terminal's EIO on as not ready, and its end of file as a broken
    // pipe.
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
        return true;
    default:
        return false;
    }
}
