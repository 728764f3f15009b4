// The look at one process for the port: its descriptor tables, its sockets' files in flight and
// its controlling terminal. The parts of LookForHolders that may meet a process stuck in the
// kernel, run on threads that may be left behind.
#pragma once

#include "PortHolders.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

using LookClock = std::chrono::steady_clock;

// What the mounts behind the descriptors are, read from /proc/PID/mountinfo (which a stuck
// process does not hold up) as they are met. Mount ids are unique across mount namespaces, so
// one table serves every process; each namespace's list keeps its own devpts mounts.
class MountTable {
public:
    struct Mount {
        dev_t device = 0;
        bool devpts = false;
        bool devtmpfs = false;
        bool local = false; // a file system that answers a stat from memory
        std::string point;
        int list = -1; // which namespace's list it came from
    };

    std::optional<Mount> Find(int mountId, pid_t pid);
    // The device of the topmost devpts mounted at `point` in the list `list`.
    std::optional<dev_t> DevptsAt(int list, const std::string& point) const;

private:
    mutable std::mutex lock_;
    std::unordered_map<int, Mount> mounts_;
    std::vector<std::vector<std::pair<std::string, dev_t>>> devpts_;
};

// A descriptor of the terminal: the thread whose table holds it, and its number there.
struct Descriptor {
    pid_t task;
    int fd;
};

// What the look saw of one process.
struct ProcessSeen {
    enum class Outcome { Seen, Hidden, OutOfTime } outcome = Outcome::Seen;
    ProcessName process;
    std::vector<Descriptor> terminal; // its descriptors of the port
    bool master = false;              // it holds the pseudo-terminal's master: the far end
    bool inFlight = false;            // a socket of its holds the port in flight
    int unseenInFlight = 0;           // files in flight in its sockets the look could not see
    bool controlling = false;         // its controlling terminal has the port's number
    bool leader = false;              // it leads its session
    bool sameUser = false;            // it runs as this user
};

// What a look at one process may spend: it gives up at `until`, and counts each step in
// `progress`, so that its caller can tell a slow look from one the kernel holds.
struct LookBudget {
    LookClock::time_point until;
    std::shared_ptr<std::atomic<unsigned>> progress;
};

ProcessSeen LookAtProcess(pid_t pid, const PortIdentity& port, MountTable& mounts,
                          const LookBudget& budget);

// What the look saw of each of `pids` (nothing where it did not get to one, `noAnswer` where the
// kernel held it), made into its verdict on the port.
PortHolders Verdict(const PortIdentity& port, const std::vector<pid_t>& pids,
                    const std::vector<std::optional<ProcessSeen>>& seen,
                    const std::set<std::size_t>& noAnswer);

// Whether two descriptors are one open file, the one inherited from the other.
bool SameFile(const Descriptor& a, const Descriptor& b);

// The name /proc/PID/comm gives process `pid`.
std::string CommandName(pid_t pid);

// Whether a file that another process holds, as fstat() gives it, is the port.
bool Matches(const struct stat& file, const PortIdentity& port);

// Files in flight in the socket `fd` of process `pid` (`count` of them): whether the port is
// among them. Those the look could not see are added to `unseen`.
bool InFlightHolds(pid_t pid, int fd, int count, const PortIdentity& port, int& unseen);

// Whether some session has the terminal `fd` as its controlling terminal.
bool ControlsASession(int fd);
