#include "ComThreads.h"

#include "Conversions.h"
#include "LogRelay.h"
#include "SequenceCheck.h"

std::atomic<PortHandle> ComHandle{INVALID_HANDLE_VALUE};
std::atomic<std::int32_t> ReadTimeoutTicks{0};

namespace {
constexpr std::int32_t ReadBlockSize = 256;
}

std::string RampPattern() {
    std::string pattern(256, '\0');
    for (int i = 0; i < 256; ++i)
        pattern[static_cast<std::size_t>(i)] = static_cast<char>(i);
    return pattern;
}

void TComThread::StopAndWait() {
    requestInterruption();
    wait();
}

void TComThread::Launch() {
    start();
}

void TWriteThread::run() {
    PostLog("Writing...", 0, 0);
    const std::string pattern = RampPattern();
    // Byte totals wrap around at 32 bits, like the counters that show them.
    std::uint32_t total = 0;
    do {
        total += static_cast<std::uint32_t>(WriteComPort(ComHandle.load(), pattern));
        PostLog({}, static_cast<std::int32_t>(total), 0);
    } while (!isInterruptionRequested());
}

void TReadThread::run() {
    PostLog("Reading...", 0, 0);
    TSequenceCheck check;
    std::uint32_t total = 0;
    // Wider than the time-out, since failed reads take no time and a closed
    // port makes them climb fast.
    std::int64_t idle = 0;
    for (;;) {
        const std::string data = ReadComPort(ComHandle.load(), ReadBlockSize);
        if (!data.empty()) {
            idle = 0;
            check.Feed(data, [](const std::string& line) { PostLog(line, 0, 0); });
            total += static_cast<std::uint32_t>(data.size());
            PostLog({}, 0, static_cast<std::int32_t>(total));
        } else if (++idle >= ReadTimeoutTicks.load()) {
            PostLog("READ TIMEOUT", 0, 0);
            break;
        }
        if (isInterruptionRequested())
            break;
    }
    PostLog(IntToStr(check.Mismatches()) + " mismatches", 0, 0);
}
