// SIGTERM, SIGINT and SIGHUP end the program through the event loop, as closing the window does.
#include "QuitSignals.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The handler's end of the pair: a signal handler may do almost nothing, so it only wakes the
// event loop, which does the rest on the main thread.
int SignalWriteFd = -1;

void OnQuitSignal(int) {
    const int saved = errno;
    const char wake = 1;
    [[maybe_unused]] const auto ignored = write(SignalWriteFd, &wake, 1);
    errno = saved;
}

} // namespace

void EndOnQuitSignals(QApplication& application) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    SignalWriteFd = fds[1];
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [fd = fds[0]] {
        char drained[16];
        while (read(fd, drained, sizeof drained) > 0) {
        }
        // Closing the window runs Stop; quit() then also ends a box or a loop of a command that
        // was handling messages when the signal came.
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}
