// The pseudo-terminal set up as a line, its link, and the stop signals.
#include "PlugTerminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void Fail(const char* what) {
    std::fprintf(stderr, "loopplug: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// Signals arrive through a descriptor that is polled with the terminal, so that no byte in
// flight is lost to a handler; they are held from the start, so that a signal sent as soon as the
// link appears still ends the plug in order.
int HoldStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0)
        Fail("signalfd");
    return signals;
}

PlugTerminal OpenTerminal() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        Fail("posix_openpt");
    const std::string path = ptsname(master);
    // A new terminal echoes and edits lines, which would loop data back before the program under
    // test sets the port up, so the plug makes it raw once; the settings stay with the terminal
    // while the master is open. It keeps no descriptor of its own there: a program that wants
    // the port to itself would find the plug holding it and refuse it.
    const int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios line{};
    if (slave < 0 || tcgetattr(slave, &line) != 0)
        Fail(path.c_str());
    cfmakeraw(&line);
    if (tcsetattr(slave, TCSANOW, &line) != 0)
        Fail(path.c_str());
    close(slave);
    if (fcntl(master, F_SETFL, O_NONBLOCK) != 0)
        Fail("fcntl");
    // When the program under test flushes its port (on open and on close), the kernel empties
    // the terminal's own queues but not the bytes on the master's side that the plug has yet to
    // take in, and a paced plug would send those back to the next program that opens the port.
    // Packet mode tells the plug of each flush, so it can drop them as a line would.
    const int packet = 1;
    if (ioctl(master, TIOCPKT, &packet) != 0)
        Fail("TIOCPKT");
    return {master, path};
}

void LinkTerminal(const std::string& link, const std::string& path) {
    struct stat existing {};
    if (lstat(link.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode))
        unlink(link.c_str());
    if (symlink(path.c_str(), link.c_str()) != 0)
        Fail(link.c_str());
}

void RemoveLink(const std::string& link, const std::string& path) {
    char buffer[4096];
    const ssize_t size = readlink(link.c_str(), buffer, sizeof buffer);
    if (size >= 0 && std::string(buffer, static_cast<std::size_t>(size)) == path)
        unlink(link.c_str());
}
