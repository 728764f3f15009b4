// A read on Linux waits in ppoll(), and nowhere else; /proc shows the call a thread is blocked in.
#include "ReadWait.h"
#include "TerminalTest.h"

#include <sys/syscall.h>
#include <unistd.h>

std::uint64_t ThisThread() {
    return static_cast<std::uint64_t>(gettid());
}

bool WaitUntilReadWaits(std::uint64_t reader, const std::string&, Clock::duration limit) {
    return WaitUntilBlockedIn(static_cast<pid_t>(reader), SYS_ppoll, limit);
}
