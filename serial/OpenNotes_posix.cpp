// Why a port would not open, on POSIX.
#include "OpenNotes.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Falls back to the number when the group database has no entry, so a gid of 1234 with no name
// reads "1234".
std::string GroupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// Like GroupName: a uid with no passwd entry is shown as its number.
std::string UserName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// Whether this session already has the group's rights.
bool InSession(gid_t gid) {
    // The effective gid counts too, since getgroups() need not list it among the supplementary
    // groups.
    if (getegid() == gid)
        return true;
    // The first call only counts the groups. If the second call returns a different count, because
    // it failed or the list changed between calls, the answer is false rather than a partial
    // check.
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(count > 0 ? count : 0));
    if (count <= 0 || getgroups(count, groups.data()) != count)
        return false;
    for (const gid_t group : groups) {
        if (group == gid)
            return true;
    }
    return false;
}

// Whether the group database names this user among the group's members: then only the session
// is older than the membership.
bool MemberOf(gid_t gid) {
    // gr_mem lists only the supplementary members by name. A user whose primary group this is
    // appears only through pw_gid, checked after the loop.
    const group* entry = getgrgid(gid);
    const passwd* user = getpwuid(geteuid());
    if (entry == nullptr || user == nullptr)
        return false;
    for (char** member = entry->gr_mem; *member != nullptr; ++member) {
        if (std::strcmp(*member, user->pw_name) == 0)
            return true;
    }
    return user->pw_gid == gid;
}

// A process with no command name reads "a program (pid 42)".
std::string Named(const ProcessName& process) {
    return (process.name.empty() ? std::string("a program") : process.name) + " (pid " +
           std::to_string(process.pid) + ")";
}

// The programs named, the first few of them.
std::string NamedAll(const std::vector<ProcessName>& processes) {
    // With five processes the text is "a (pid 1), b (pid 2), c (pid 3) and 2 more". An empty list
    // gives an empty string.
    constexpr std::size_t kNamed = 3;
    std::string text;
    for (std::size_t i = 0; i < processes.size() && i < kNamed; ++i)
        text += (i == 0 ? "" : ", ") + Named(processes[i]);
    if (processes.size() > kNamed)
        text += " and " + std::to_string(processes.size() - kNamed) + " more";
    return text;
}

// A sentence, with a space before it, on the programs the look could not check; empty where it
// checked them all.
std::string UncheckedNote(const PortHolders& holders) {
    // Up to four are named, separated by "; ". The leading space lets callers append the sentence
    // to one of their own; OpenedNote strips it where the sentence stands alone.
    constexpr std::size_t kNamed = 4;
    if (holders.unchecked.empty())
        return {};
    std::string text = " Not every program could be checked for other use of the port: ";
    for (std::size_t i = 0; i < holders.unchecked.size() && i < kNamed; ++i) {
        const Unchecked& one = holders.unchecked[i];
        text += (i == 0 ? "" : "; ") + Named(one.process);
        // Each of the four Why values adds its clause. There is no default, so a new value would
        // add nothing after the name.
        switch (one.why) {
        case Unchecked::Why::NoAnswer:
            text += " did not answer";
            break;
        case Unchecked::Why::OutOfTime:
            text += " had more to look through than the time allowed";
            break;
        case Unchecked::Why::NotReached:
            text += " was not reached in time";
            break;
        case Unchecked::Why::InFlight:
            text += " holds files in flight in a socket that the look could not see";
            break;
        }
    }
    if (holders.unchecked.size() > kNamed)
        text += "; and " + std::to_string(holders.unchecked.size() - kNamed) + " more";
    return text + ".";
}

} // namespace

std::string MissingNote(const std::string& device, int error) {
    // EACCES from stat() means a directory on the path cannot be searched, not that the device
    // itself refuses. That is why this message does not go through PermissionNote.
    if (error == EACCES)
        return "Permission denied: this user may not reach " + device + ".";
    if (error == ENOENT || error == ENOTDIR)
        return "No such device: there is no " + device +
               ". Is the adapter plugged in? The COM field lists the ports there are.";
    // ENXIO, ENODEV, EIO: a device node whose hardware is not there (a ttyS without a UART).
    return "No such device: " + device + " exists, but no port answers behind it.";
}

std::string NotAPortNote(const std::string& device) {
    return "Not a serial port: " + device + " is no serial line.";
}

std::string PermissionNote(const std::string& device, const struct stat& named) {
    const std::string group = GroupName(named.st_gid);
    // If the group lacks read or write permission, joining the group cannot help, so the note
    // points to the owner instead.
    if ((named.st_mode & S_IRGRP) == 0 || (named.st_mode & S_IWGRP) == 0) {
        char mode[8];
        // Keeps the permission bits and the setuid, setgid and sticky bits as four octal digits,
        // at most "7777", which fits the buffer with its NUL. For example, crw------- prints
        // "0600".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(named.st_mode & 07777));
        return "Permission denied: " + device + " (mode " + mode + ", owner " +
               UserName(named.st_uid) + ", group " + group +
               ") lets only its owner open it; run as " + UserName(named.st_uid) +
               " or ask the administrator for access.";
    }
    // The database lists the user, but this session's groups lack the group, so logging in again
    // is enough. Otherwise the user must be added to the group first.
    if (!InSession(named.st_gid) && MemberOf(named.st_gid))
        return "Permission denied: " + device + " belongs to the group " + group +
               ", which this user joined after logging in: log out and in again.";
    return "Permission denied: " + device + " belongs to the group " + group +
           ". Join it with: sudo usermod -aG " + group + " $USER, then log in again.";
}

std::string HeldNote(const PortHolders& holders, bool exclusive, bool locked) {
    // A named holder takes precedence over every other case. HeldBy::Descriptor falls out of the
    // switch to the general message, which mentions exclusive mode only when `exclusive` is set.
    if (holders.holder) {
        const std::string named = Named(*holders.holder);
        switch (holders.heldBy) {
        case HeldBy::ControllingTerminal:
            return "In use by another program: " + named +
                   " has it as its controlling terminal, which it can open again at any time. "
                   "End that program, then press Start again.";
        case HeldBy::InFlight:
            return "In use by another program: " + named +
                   " holds the port in a socket, passed on there by a program that had it open. "
                   "End that program, then press Start again.";
        case HeldBy::Descriptor:
            break;
        }
        return std::string("In use by another program") +
               (exclusive ? ", in exclusive mode: " : ": ") + named +
               ". Close it, then press Start again.";
    }
    // Tested before the lock and exclusive-mode cases, because a session's terminal can be
    // reopened past the exclusive mode.
    if (holders.unseenSession)
        return "In use by another program: the port is the controlling terminal of a session "
               "that this user cannot see. Run as root to see which.";
    // Built once and appended to each message from here on. The named-holder and unseen-session
    // messages do not carry it.
    const std::string unchecked = UncheckedNote(holders);
    if (locked)
        return "In use: another program holds the port's lock, and none that this user may see "
               "has it open. Run as root to see which." +
               unchecked;
    if (!holders.hidden.empty())
        return "Held in exclusive mode, and no program that this user may inspect has it open: " +
               NamedAll(holders.hidden) +
               ", which this user may not inspect, may hold it. Run as root to see which." +
               unchecked;
    if (holders.farEnd)
        return "Held in exclusive mode, and no program that this user may inspect has it open: a "
               "program that this user may not inspect may hold it, or one that had it ended "
               "before it could clear the mode. Starting this tool once as root tells which, and "
               "clears a mode left behind; if none holds it, restarting " +
               Named(*holders.farEnd) + ", which provides the port, frees it too." + unchecked;
    return "Held in exclusive mode by another program, none that this user may see. Run as root "
           "to see which, or to clear the mode if the program that set it has ended." +
           unchecked;
}

std::string OpenedNote(const PortHolders& holders, bool cleared) {
    const std::string unchecked = UncheckedNote(holders);
    // When nothing was cleared, the note is just the unchecked sentence without its leading space.
    // It is empty when every program was checked.
    if (!cleared)
        return unchecked.empty() ? unchecked : unchecked.substr(1);
    return "The port was left in exclusive mode by a program that has ended; that mode is "
           "cleared." +
           unchecked;
}

// std::strerror gives the system's own wording for `error`.
std::string SystemNote(int error) {
    return std::string("The system refuses: ") + std::strerror(error) + ".";
}
