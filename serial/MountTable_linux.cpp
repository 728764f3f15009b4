// The mounts behind other processes' descriptors, from /proc/PID/mountinfo.
#include "ProcessLook.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// File systems that answer a stat of a file from memory. A network or FUSE file system may ask
// a server that does not answer, so a device node there is compared by its inode alone.
bool AnswersFromMemory(std::string_view type) {
    static constexpr std::array<std::string_view, 14> kLocal = {
        "devtmpfs", "tmpfs", "ramfs", "ext2",     "ext3",    "ext4",     "xfs",
        "btrfs",    "f2fs",  "jfs",   "reiserfs", "overlay", "bcachefs", "zfs"};
    return std::find(kLocal.begin(), kLocal.end(), type) != kLocal.end();
}

} // namespace

std::optional<MountTable::Mount> MountTable::Find(int mountId, pid_t pid) {
    {
        std::lock_guard guard(lock_);
        if (const auto it = mounts_.find(mountId); it != mounts_.end())
            return it->second.list >= 0 ? std::optional(it->second) : std::nullopt;
    }
    // Read without the lock: another look's thread may be left behind in here.
    std::ifstream file("/proc/" + std::to_string(pid) + "/mountinfo");
    std::vector<std::pair<int, Mount>> read;
    for (std::string line; std::getline(file, line);) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        std::istringstream fields(line);
        int id = 0;
        int parent = 0;
        unsigned major = 0;
        unsigned minor = 0;
        char colon = 0;
        std::string root;
        Mount mount;
        fields >> id >> parent >> major >> colon >> minor >> root >> mount.point;
        std::string field;
        while (fields >> field && field != "-") {
        }
        std::string type;
        fields >> type;
        if (!fields)
            continue;
        mount.device = makedev(major, minor);
        mount.devpts = type == "devpts";
        mount.devtmpfs = type == "devtmpfs";
        mount.local = AnswersFromMemory(type);
        read.emplace_back(id, std::move(mount));
    }
    std::lock_guard guard(lock_);
    const int list = static_cast<int>(devpts_.size());
    devpts_.emplace_back();
    for (auto& [id, mount] : read) {
        mount.list = list;
        if (mount.devpts)
            devpts_.back().emplace_back(mount.point, mount.device);
        mounts_.insert_or_assign(id, std::move(mount));
    }
    // A mount no list shows: the kernel's own (sockets, pipes) or one taken off the tree.
    const auto [it, added] = mounts_.try_emplace(mountId);
    return it->second.list >= 0 ? std::optional(it->second) : std::nullopt;
}

std::optional<dev_t> MountTable::DevptsAt(int list, const std::string& point) const {
    std::lock_guard guard(lock_);
    if (list < 0 || static_cast<std::size_t>(list) >= devpts_.size())
        return std::nullopt;
    std::optional<dev_t> found;
    // mountinfo lists a mount after the one it covers.
    for (const auto& [at, device] : devpts_[static_cast<std::size_t>(list)]) {
        if (at == point)
            found = device;
    }
    return found;
}
