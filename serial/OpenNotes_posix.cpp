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

std::string GroupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

std::string UserName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// Whether this session already has the group's rights.
bool InSession(gid_t gid) {
    if (getegid() == gid)
        return true;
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

std::string Named(const ProcessName& process) {
    return (process.name.empty() ? std::string("a program") : process.name) + " (pid " +
           std::to_string(process.pid) + ")";
}

} // namespace

std::string MissingNote(const std::string& device, int error) {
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
    if ((named.st_mode & S_IRGRP) == 0 || (named.st_mode & S_IWGRP) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(named.st_mode & 07777));
        return "Permission denied: " + device + " (mode " + mode + ", owner " +
               UserName(named.st_uid) + ", group " + group +
               ") lets only its owner open it; run as " + UserName(named.st_uid) +
               " or ask the administrator for access.";
    }
    if (!InSession(named.st_gid) && MemberOf(named.st_gid))
        return "Permission denied: " + device + " belongs to the group " + group +
               ", which this user joined after logging in: log out and in again.";
    return "Permission denied: " + device + " belongs to the group " + group +
           ". Join it with: sudo usermod -aG " + group + " $USER, then log in again.";
}

std::string HeldNote(const PortHolders& holders, bool exclusive, bool locked) {
    if (holders.holder)
        return std::string("In use by another program") +
               (exclusive ? ", in exclusive mode: " : ": ") + Named(*holders.holder) +
               ". Close it, then press Start again.";
    if (locked)
        return "In use: another program holds the port's lock, and none that this user may see "
               "has it open. Run as root to see which.";
    if (holders.farEnd)
        return "Held in exclusive mode, though no program that this user may see has it open: one "
               "that had it was killed before it could clear the mode. Restarting " +
               Named(*holders.farEnd) +
               ", which provides the port, frees it; so does starting this tool once as root.";
    return "Held in exclusive mode by another program, none that this user may see. Run as root "
           "to see which, or to clear the mode if the program that set it has ended.";
}

std::string ClearedNote() {
    return "The port was left in exclusive mode by a program that has ended; that mode is "
           "cleared.";
}

std::string SystemNote(int error) {
    return std::string("The system refuses: ") + std::strerror(error) + ".";
}
