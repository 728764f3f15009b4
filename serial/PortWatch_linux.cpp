// The watch on a port's node: fanotify reports each access with the accessing process, and to a
// user without privileges it gives 0 for every process but the watcher's own.
#include "HandleTable.h"
#include "LinuxPort.h"
#include "PortWatch.h"
#include "ProcessLook.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <map>
#include <string>

namespace {

// Reads and opens: another program's reads take bytes the test then misses. Writes are not
// watched, since each event costs the port's every operation about a microsecond, and the
// tool's own writer writes as much as its reader reads.
constexpr std::uint64_t kWatched = FAN_ACCESS | FAN_OPEN;

std::string Did(std::uint64_t mask) {
    return (mask & FAN_ACCESS) != 0 ? "read from" : "opened";
}

std::string Consequence(std::uint64_t mask) {
    return (mask & FAN_ACCESS) != 0 ? " What it read is missing here." : "";
}

} // namespace

int WatchPort(int fd) {
    // The events of one process merge in the queue while nobody reads it: the tool's own reads
    // and writes cost one entry in all.
    const int watch =
        fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_FID | FAN_NONBLOCK | FAN_CLOEXEC, O_RDONLY);
    if (watch >= 0 && fanotify_mark(watch, FAN_MARK_ADD, kWatched, fd, nullptr) != 0) {
        close(watch);
        return -1;
    }
    return watch;
}

std::string ComPortSharingNote(PortHandle handle) {
    const auto port = Ports().Find<LinuxPort>(handle);
    if (!port || port->Watch() < 0)
        return {};
    const pid_t self = getpid();
    std::map<pid_t, std::uint64_t> others; // pid 0: programs this user may not see
    alignas(fanotify_event_metadata) char buffer[4096];
    for (ssize_t n; (n = read(port->Watch(), buffer, sizeof buffer)) > 0;) {
        const auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
        for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
            if (event->fd >= 0)
                close(event->fd);
            if (event->pid != self && (event->mask & kWatched) != 0)
                others[event->pid] |= event->mask;
        }
    }
    if (others.empty())
        return {};
    std::uint64_t all = 0;
    std::string named;
    for (const auto& [pid, mask] : others) {
        all |= mask;
        if (pid == 0)
            continue;
        const std::string name = CommandName(pid);
        named += (named.empty() ? "" : ", ") + (name.empty() ? std::string("a program") : name) +
                 " (pid " + std::to_string(pid) + ")";
    }
    if (named.empty())
        return "Another program, one this user may not see, " + Did(all) +
               " the port during this test." + Consequence(all) + " Run as root to see which.";
    return "Another program " + Did(all) + " the port during this test: " + named + "." +
           Consequence(all);
}
