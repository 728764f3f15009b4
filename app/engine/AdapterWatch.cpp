// The watch's thread: the adapter of a run learnt from the list, its return looked for.
#include "AdapterWatch.h"

#include "LogRelay.h"
#include "SharedState.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// How often the watch looks whether the current run's port has gone away.
constexpr std::chrono::milliseconds kGoneLook{250};
// How often, at most, it reads the list once the port has gone.
constexpr std::chrono::milliseconds kListLook{500};

} // namespace

TAdapterWatch::TAdapterWatch(QObject* parent, TPortList list)
    : QObject(parent), list_(std::move(list)) {
    setObjectName(QStringLiteral("AdapterWatch"));
    thread_ = std::thread([this] { Run(); });
}

TAdapterWatch::~TAdapterWatch() {
    {
        std::lock_guard guard(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    // A reading of the list in progress ends first: it is the system's, and cannot be cut short.
    thread_.join();
}

void TAdapterWatch::RunStarted(const std::string& device) {
    {
        std::lock_guard guard(lock_);
        ++run_;
        device_ = QString::fromStdString(device);
    }
    changed_.notify_all();
}

void TAdapterWatch::RunEnded() {
    {
        std::lock_guard guard(lock_);
        ++run_;
        device_.reset();
    }
    changed_.notify_all();
}

void TAdapterWatch::SetSource(TPortList list) {
    std::lock_guard guard(lock_);
    list_ = std::move(list);
}

bool TAdapterWatch::SameRunAfter(std::unique_lock<std::mutex>& lock, std::uint64_t run,
                                 Clock::duration limit) {
    return !changed_.wait_for(lock, limit, [&] { return quit_ || run_ != run; });
}

void TAdapterWatch::Run() {
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || device_; });
        if (quit_)
            return;
        const std::uint64_t run = run_;
        const QString device = *device_;
        Watch(lock, run, device);
        // Until the next run, or the end.
        changed_.wait(lock, [&] { return quit_ || run_ != run; });
    }
}

void TAdapterWatch::Watch(std::unique_lock<std::mutex>& lock, std::uint64_t run,
                          const QString& device) {
    // Reads the list without holding the lock: it may take seconds.
    const auto read = [&] {
        const TPortList list = list_;
        lock.unlock();
        const auto began = Clock::now();
        QList<TPortIdentity> ports = list();
        const auto took = Clock::now() - began;
        lock.lock();
        return std::pair{ports, took};
    };
    // A port that the list does not show (a pseudo-terminal) is nothing to watch for.
    const std::optional<TPortIdentity> port = ListedPort(read().first, device);
    if (!port)
        return;
    while (!PortWentAway.load())
        if (!SameRunAfter(lock, run, kGoneLook))
            return;
    TAdapterLook look(*port);
    for (;;) {
        const auto [ports, took] = read();
        if (run_ != run || quit_)
            return;
        if (const std::optional<QString> back = look.Look(ports)) {
            // Under the lock, so that RunEnded cannot come between the look and the line.
            PostLog("The adapter is back as " + back->toStdString() + ".", 0, 0);
            return;
        }
        if (!SameRunAfter(lock, run, std::max<Clock::duration>(kListLook, 2 * took)))
            return;
    }
}
