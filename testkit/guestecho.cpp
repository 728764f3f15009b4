// The far end of one of the guest's serial ports: connects to QEMU's telnet chardev on a Unix
// socket, sends back every byte the guest's port sent, counts both ways, and sends a break on
// SIGUSR1. SIGUSR2 turns a slow far end on, which sends back 11,520 bytes a second in 256-byte
// steps (a 115,200 baud line behind a device that passes whole blocks), and off again; SIGHUP
// drops what it still holds, as does turning it fast again. Its running totals go to a file that
// the guest reads through a shared folder.
//
//     guestecho SOCKET COUNTS
//
// COUNTS holds one line, "received R sent S breaks B queued Q dropped D", rewritten whenever it
// changes. It never stops reading: QEMU's usb-serial waits, with the whole emulator, until its
// chardev takes the guest's bytes. Ends on SIGTERM, or when QEMU closes the socket.
#include "TelnetEcho.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace {

volatile sig_atomic_t breaksAsked = 0;
volatile sig_atomic_t paceAsked = 0;
volatile sig_atomic_t dropsAsked = 0;
volatile sig_atomic_t stopAsked = 0;

void OnBreak(int) {
    breaksAsked = breaksAsked + 1;
}

void OnPace(int) {
    paceAsked = !paceAsked;
}

void OnDrop(int) {
    dropsAsked = dropsAsked + 1;
}

void OnStop(int) {
    stopAsked = 1;
}

// Connects to QEMU's socket, which it makes as it starts: tries for up to 30 s.
int Connect(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    for (int attempt = 0; attempt < 300 && stopAsked == 0; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Small buffers keep the echo near a wire: megabytes in flight would stay on their
        // way back long after the guest's port closed. The kernel makes 1 its least.
        const int size = 1;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            fcntl(fd, F_SETFL, O_NONBLOCK);
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

// Writes the totals to `path` whole: the guest never reads half a line.
void WriteCounts(const std::string& path, const Totals& totals) {
    const std::string temporary = path + ".new";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr)
        return;
    std::fprintf(file,
                 "received %" PRIu64 " sent %" PRIu64 " breaks %d queued %" PRIu64
                 " dropped %" PRIu64 "\n",
                 totals.received, totals.sent, totals.breaks, totals.queued, totals.dropped);
    std::fclose(file);
    std::rename(temporary.c_str(), path.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOCKET COUNTS\n", argv[0]);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnBreak;
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = OnPace;
    sigaction(SIGUSR2, &action, nullptr);
    action.sa_handler = OnDrop;
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = OnStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const int fd = Connect(argv[1]);
    if (fd < 0) {
        std::fprintf(stderr, "guestecho: no QEMU socket at %s\n", argv[1]);
        return 1;
    }
    TelnetEcho echo(fd);
    Totals written{1, 0, 0};
    auto writtenAt = std::chrono::steady_clock::now();
    int breaksDone = 0;
    int dropsDone = 0;
    bool open = true;
    while (open && stopAsked == 0) {
        for (; breaksDone < breaksAsked; ++breaksDone)
            echo.QueueBreak();
        echo.Pace(paceAsked != 0);
        for (; dropsDone < dropsAsked; ++dropsDone)
            echo.Drop();
        pollfd watched{fd, static_cast<short>(POLLIN | (echo.Owes() ? POLLOUT : 0)), 0};
        // A short wait: a signal between the loop's test and poll is seen within it.
        if (poll(&watched, 1, echo.WaitMs()) > 0 &&
            (watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            open = echo.TakeIn();
        open = echo.SendOut() && open;
        // Twenty times a second at most while bytes flow; at once when the line falls quiet.
        const auto now = std::chrono::steady_clock::now();
        if (!(echo.Counts() == written) &&
            (now - writtenAt >= std::chrono::milliseconds(50) || watched.revents == 0)) {
            written = echo.Counts();
            writtenAt = now;
            WriteCounts(argv[2], written);
        }
    }
    std::fprintf(stderr, "guestecho: received %" PRIu64 " bytes, sent %" PRIu64 " bytes\n",
                 echo.Counts().received, echo.Counts().sent);
    close(fd);
    return 0;
}
