// What the look saw of each process, made into its verdict; and the identity of a port.
#include "PortHolders.h"
#include "ProcessLook.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

namespace {

// Numbers the terminal by its device, file system and inode; for a UNIX98 pseudo-terminal also by
// its index, so major 137, minor 5 gives (1 << 20) | 5 = 1048581.
PortIdentity IdentityOfFile(const struct stat& file) {
    PortIdentity port;
    port.device = file.st_rdev;
    port.fileSystem = file.st_dev;
    port.inode = file.st_ino;
    // Pseudo-terminals (UNIX98) are numbered through the minor numbers of majors 136 to 143,
    // 20 bits of them each.
    if (const unsigned major = ::major(file.st_rdev); major >= 136 && major <= 143)
        port.ptyIndex = static_cast<int>(((major - 136) << 20) | ::minor(file.st_rdev));
    return port;
}

// A process that the far end started inherits the far end's own descriptor of the terminal
// (socat's EXEC child does), without using it: that one is the far end's, not another holder's.
bool OnlyInherited(const ProcessSeen& seen, const std::vector<Descriptor>& farEnds) {
    // True when each of the process's terminal descriptors is the same file as some far-end
    // descriptor, and also when it has none.
    return std::all_of(seen.terminal.begin(), seen.terminal.end(), [&](const Descriptor& mine) {
        return std::any_of(farEnds.begin(), farEnds.end(),
                           [&](const Descriptor& theirs) { return SameFile(mine, theirs); });
    });
}

} // namespace

// Walks pids by index, with seens and noAnswer indexed alike, so seens must be at least as long as
// pids. An index in noAnswer is only marked unchecked; a missing look is NotReached, while one out
// of time is marked and still examined. The first master seen becomes the far end, and every
// master's terminal descriptors are pooled for the inheritance test.
PortHolders Verdict(const PortIdentity& port, const std::vector<pid_t>& pids,
                    const std::vector<std::optional<ProcessSeen>>& seens,
                    const std::set<std::size_t>& noAnswer) {
    PortHolders found;
    std::vector<Descriptor> farEnds;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const auto& seen = seens[i];
        if (noAnswer.count(i) != 0) {
            found.unchecked.push_back({Unchecked::Why::NoAnswer, {pids[i], CommandName(pids[i])}});
            continue;
        }
        if (!seen || seen->outcome == ProcessSeen::Outcome::OutOfTime)
            found.unchecked.push_back(
                {seen ? Unchecked::Why::OutOfTime : Unchecked::Why::NotReached,
                 {pids[i], CommandName(pids[i])}});
        if (!seen)
            continue;
        if (seen->unseenInFlight > 0)
            found.unchecked.push_back({Unchecked::Why::InFlight, seen->process});
        if (seen->outcome == ProcessSeen::Outcome::Hidden && seen->sameUser)
            found.hidden.push_back(seen->process);
        if (seen->master) {
            if (!found.farEnd)
                found.farEnd = seen->process;
            farEnds.insert(farEnds.end(), seen->terminal.begin(), seen->terminal.end());
        }
    }
    // Takes the first match in seens order, and only while no holder is set, so each later pass
    // counts only if every earlier pass found none.
    const auto holder = [&](auto&& holds, HeldBy by) {
        for (const auto& seen : seens) {
            if (!found.holder && seen && holds(*seen)) {
                found.holder = seen->process;
                found.heldBy = by;
            }
        }
    };
    holder(
        [&](const ProcessSeen& seen) {
            // On a pseudo-terminal, descriptors all inherited from the far end don't make a
            // holder; with a negative ptyIndex any terminal descriptor does.
            return !seen.master && !seen.terminal.empty() &&
                   (port.ptyIndex < 0 || !OnlyInherited(seen, farEnds));
        },
        HeldBy::Descriptor);
    holder([](const ProcessSeen& seen) { return seen.inFlight; }, HeldBy::InFlight);
    if (port.controlling) {
        holder([](const ProcessSeen& seen) { return seen.controlling && seen.leader; },
               HeldBy::ControllingTerminal);
        holder([](const ProcessSeen& seen) { return seen.controlling; },
               HeldBy::ControllingTerminal);
        // Set when no pass found a holder, including the controlling-terminal passes.
        found.unseenSession = !found.holder;
    }
    return found;
}

// A failed fstat gives a default identity; only this form asks whether the descriptor controls a
// session.
PortIdentity IdentityOf(int fd) {
    struct stat file {};
    if (fstat(fd, &file) != 0)
        return {};
    PortIdentity port = IdentityOfFile(file);
    port.controlling = ControlsASession(fd);
    return port;
}

// Unlike the descriptor form, this leaves controlling at its default.
std::optional<PortIdentity> IdentityOf(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0)
        return std::nullopt;
    return IdentityOfFile(file);
}
