// The watch for an adapter that comes back: while a run goes on whose port went away, it reads the
// system's list of ports and says, in one line, where the same adapter is back.
#pragma once

#include "PortIdentity.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// "The adapter is back as /dev/ttyUSB1." ("COM7" on Windows) goes to the log through the relay,
// once in a run, if it comes back before Stop. The run itself is not reopened: the technician
// stops it and starts one on the new name. The list is read on a thread of the watch's own, never
// on the window's: once as the run begins, to learn which adapter it is on, and again only
// after the port has gone, at most every kListLook and never more than a third of the time.
class TAdapterWatch : public QObject {
public:
    explicit TAdapterWatch(QObject* parent, TPortList list = SystemPortIdentities);
    ~TAdapterWatch() override;
    TAdapterWatch(const TAdapterWatch&) = delete;
    TAdapterWatch& operator=(const TAdapterWatch&) = delete;

    // A run has begun on `device`, as the port was opened.
    void RunStarted(const std::string& device);
    // The run has ended: nothing more is said of it.
    void RunEnded();

    void SetSource(TPortList list);

private:
    void Run();
    // Waits up to `limit` for the watch to end or the run `run` to end; false then.
    bool SameRunAfter(std::unique_lock<std::mutex>& lock, std::uint64_t run,
                      std::chrono::steady_clock::duration limit);
    // Watches the run `run` on `device` until it ends.
    void Watch(std::unique_lock<std::mutex>& lock, std::uint64_t run, const QString& device);

    std::mutex lock_;
    std::condition_variable changed_;
    TPortList list_;
    // The current run's number and device; none between runs.
    std::uint64_t run_ = 0;
    std::optional<QString> device_;
    bool quit_ = false;
    std::thread thread_;
};
