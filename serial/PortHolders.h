// The look through /proc for other processes that have a terminal open (Linux only).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

struct ProcessName {
    pid_t pid = 0;
    std::string name; // its command name, as /proc/PID/comm gives it
};

struct PortHolders {
    // A process, other than this one, that has the terminal open and is not its far end.
    std::optional<ProcessName> holder;
    // For a pseudo-terminal, a process that holds its master: the line's far end (a virtual
    // plug, socat), which keeps the terminal in being. Looked for only until a holder is found.
    std::optional<ProcessName> farEnd;
};

// Looks through every thread's descriptor table that this user may inspect for `kernelPath`, the
// terminal's name as the kernel gives it in /proc/self/fd. The descriptors' targets are compared
// as names and never looked up, so that no file system behind them (a FUSE mount that does not
// answer) can hold the look up. `ptyIndex` is the pseudo-terminal's number, or -1 for a terminal
// that is none: a process that holds the master of that very pseudo-terminal is its far end, even
// where it holds the terminal itself too (socat does, to keep the line up).
PortHolders LookForHolders(const std::string& kernelPath, int ptyIndex);
