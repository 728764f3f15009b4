// The open of the port on a thread that the window may give up on.
#include "PortOpening.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// How often the window looks whether the open has returned: a delay Start hardly adds to.
constexpr std::chrono::milliseconds kPollInterval{2};

// Shared by the window and the open's thread, which may outlive the window's wait.
struct Opening {
    std::mutex lock;
    bool done = false;
    bool givenUp = false;
    TOpenResult result;
};

struct OpenJob {
    std::function<PortHandle()> open;
    std::shared_ptr<Opening> opening;
};

// The threads that open ports: each lives as long as the program, so that no thread ends with
// the open's note in its thread-local storage (which MinGW's runtime may free before the note),
// and a new one is started only while every other waits for the system. Never destroyed: a
// thread the system holds may return after the program's statics are gone.
struct Openers {
    std::mutex lock;
    std::condition_variable work;
    std::deque<OpenJob> jobs;
    int idle = 0;
    int threads = 0;
};

Openers& Pool() {
    static auto* const pool = new Openers;
    return *pool;
}

void Serve() {
    Openers& pool = Pool();
    for (;;) {
        OpenJob job;
        {
            std::unique_lock guard(pool.lock);
            ++pool.idle;
            pool.work.wait(guard, [&pool] { return !pool.jobs.empty(); });
            --pool.idle;
            job = std::move(pool.jobs.front());
            pool.jobs.pop_front();
        }
        const PortHandle handle = job.open();
        std::string note = ComOpenNote();
        std::lock_guard guard(job.opening->lock);
        if (job.opening->givenUp)
            CloseComPort(handle);
        else
            job.opening->result = {handle, std::move(note), false, false};
        job.opening->done = true;
    }
}

// Hands the job to a thread that is free, or to a new one; false where kMostOut are all busy.
bool Submit(OpenJob job) {
    Openers& pool = Pool();
    std::lock_guard guard(pool.lock);
    if (pool.idle <= static_cast<int>(pool.jobs.size())) {
        if (pool.threads >= TPortOpening::kMostOut)
            return false;
        try {
            std::thread(Serve).detach();
        } catch (const std::system_error&) {
            return false;
        }
        ++pool.threads;
    }
    pool.jobs.push_back(std::move(job));
    pool.work.notify_one();
    return true;
}

} // namespace

TOpenResult TPortOpening::Run(std::function<PortHandle()> open) {
    auto opening = std::make_shared<Opening>();
    if (!Submit({std::move(open), opening}))
        return {INVALID_HANDLE_VALUE, {}, false, true};

    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        std::lock_guard guard(opening->lock);
        if (opening->done || cancelled_)
            loop.quit();
    });
    poll.start(kPollInterval);
    loop_ = &loop;
    // A click or a key is handled here as anywhere else: Stop and Esc call Cancel().
    if (!cancelled_)
        loop.exec();
    loop_ = nullptr;
    std::lock_guard guard(opening->lock);
    if (!opening->done) {
        opening->givenUp = true;
        return {INVALID_HANDLE_VALUE, {}, true, false};
    }
    return opening->result;
}

void TPortOpening::Cancel() {
    cancelled_ = true;
    if (loop_ != nullptr)
        loop_->quit();
}
