// The look through /proc for other processes that have a terminal open (Linux only).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct ProcessName {
    pid_t pid = 0;
    std::string name; // its command name, as /proc/PID/comm gives it
};

// What makes a terminal the port, by whatever name another program reached it. Names prove
// nothing: a bind mount in another mount namespace gives the port another path, and a file or
// another devpts instance's pseudo-terminal may carry its path.
struct PortIdentity {
    dev_t device = 0;     // the terminal's device number
    dev_t fileSystem = 0; // the file system of the node it was reached by; a pty: its devpts
    ino_t inode = 0;      // that node
    int ptyIndex = -1;    // the pseudo-terminal's number, or -1 for a terminal that is none
    // Whether some session has the terminal as its controlling terminal, which any process of
    // that session can reopen through /dev/tty, past the exclusive mode.
    bool controlling = false;
};

// How the holder holds the port.
enum class HeldBy { Descriptor, ControllingTerminal, InFlight };

// A process the look could not finish with, and why.
struct Unchecked {
    // The system held the look; it had more to look through than the time allowed; the time
    // ran out before the look reached it; its files in flight could not be seen.
    enum class Why { NoAnswer, OutOfTime, NotReached, InFlight } why = Why::NoAnswer;
    ProcessName process;
};

struct PortHolders {
    // A process, other than this one, that holds the terminal and is not its far end.
    std::optional<ProcessName> holder;
    HeldBy heldBy = HeldBy::Descriptor;
    // The terminal is a session's controlling terminal, but no process of that session was seen.
    bool unseenSession = false;
    // For a pseudo-terminal, a process that holds its master: the line's far end (a virtual
    // plug, socat), which keeps the terminal in being.
    std::optional<ProcessName> farEnd;
    // Processes whose descriptors the look did not see in full within its bound.
    std::vector<Unchecked> unchecked;
    // Processes of this very user that it may not inspect (programs that made themselves
    // non-dumpable): the look cannot see what they hold. Other users' go uncounted.
    std::vector<ProcessName> hidden;
};

// How long an open's look for holders may take: past it, the test runs and the note says which
// programs went unchecked.
inline constexpr std::chrono::milliseconds kLookBound{1000};

// Looks through every descriptor table that this user may inspect for descriptors of the port,
// and through the files in flight in their sockets where it may: by identity, from
// /proc/PID/fdinfo, which a process stuck in exec() does not hold up and which looks up no file.
// The look runs on threads of its own and returns within `bound`; a thread that the kernel holds
// (a process stuck in exec() on a file system that does not answer) is left behind, never more
// than one for each such process and a few in all, and touches nothing the caller owns.
PortHolders LookForHolders(const PortIdentity& port, std::chrono::milliseconds bound = kLookBound);

// The identity of the open terminal `fd`, with its session probed (see PortIdentity).
PortIdentity IdentityOf(int fd);
// The identity of the terminal at `path`, which did not open: no session is probed.
std::optional<PortIdentity> IdentityOf(const std::string& path);
