// A read on Windows waits inside the port while its overlapped ReadFile is pending. Windows sets
// the thread's I/O-pending flag then; Wine never does, but its server, which carries out a serial
// port's pending read, watches the port's device for input for as long as one is pending.
#include "ReadWait.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

bool IoPending(std::uint64_t thread) {
    const HANDLE handle = OpenThread(THREAD_QUERY_INFORMATION, FALSE, static_cast<DWORD>(thread));
    BOOL pending = FALSE;
    if (handle != nullptr) {
        GetThreadIOPendingFlag(handle, &pending);
        CloseHandle(handle);
    }
    return pending != FALSE;
}

// The device's file number: under Wine, the inode of the terminal that the port is.
std::optional<std::uint64_t> FileNumber(const std::string& device) {
    // Opened for no access, which even a port that is open already allows.
    const HANDLE file = CreateFileA(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    FILE_ID_INFO id{};
    const bool known = GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) != FALSE;
    CloseHandle(file);
    std::uint64_t number = 0;
    static_assert(sizeof id.FileId.Identifier >= sizeof number);
    std::memcpy(&number, id.FileId.Identifier, sizeof number);
    return known ? std::optional(number) : std::nullopt;
}

// Whether the Wine server polls the file of inode `inode` for input: its epoll descriptor lists
// each file it polls in a line "tfd: FD events: MASK data: ... ino:INODE sdev:DEV" (hexadecimal).
// Z:\proc\self is the server's own, as the server opens every file a Windows program names.
bool WineServerWaitsForInput(std::uint64_t inode) {
    std::ifstream stat("Z:\\proc\\self\\stat");
    std::string server;
    if (!(stat >> server))
        return false;
    std::error_code error;
    const std::filesystem::path folder = "Z:\\proc\\" + server + "\\fdinfo";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            const auto at = line.find(" ino:");
            std::istringstream polled(line);
            std::string tfd, fd, events;
            std::uint64_t mask = 0;
            std::uint64_t number = 0;
            if (line.rfind("tfd:", 0) != 0 || at == std::string::npos ||
                !(polled >> tfd >> fd >> events >> std::hex >> mask) ||
                !(std::istringstream(line.substr(at + 5)) >> std::hex >> number))
                continue;
            constexpr std::uint64_t kInput = 0x1; // EPOLLIN
            if (number == inode && (mask & kInput) != 0)
                return true;
        }
    }
    return false;
}

} // namespace

std::uint64_t ThisThread() {
    return GetCurrentThreadId();
}

bool WaitUntilReadWaits(std::uint64_t reader, const std::string& device, Clock::duration limit) {
    const std::optional<std::uint64_t> inode = FileNumber(device);
    const auto start = Clock::now();
    while (!IoPending(reader) && !(inode && WineServerWaitsForInput(*inode))) {
        if (Since(start) > limit)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}
