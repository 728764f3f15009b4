// The look for other holders of a port, within its bound: each process looked at on a thread
// that the look may leave behind where the kernel holds it.
#include "PortHolders.h"
#include "ProcessLook.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A thread that makes no step for this long is taken to be held by the kernel.
constexpr auto kStuckAfter = 300ms;
// The first pass gives each process this long, so that one with huge tables does not keep the
// look from the rest; what it did not finish gets the time left after them.
constexpr auto kSlice = 100ms;
// Threads held by the kernel that the program may leave behind, in all.
constexpr int kMostLeftBehind = 4;

// Never destroyed: a thread left behind may come back after the program's statics are gone.
struct LeftBehind {
    std::mutex lock;
    std::set<pid_t> stuckOn; // processes that hold a thread: later looks pass them over
    int threads = 0;
};

LeftBehind& Behind() {
    static auto* const behind = new LeftBehind;
    return *behind;
}

// One look, shared by the caller and its threads: a thread left behind keeps it alive.
struct Job {
    PortIdentity port;
    LookClock::time_point deadline;
    MountTable mounts;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<pid_t> pids;
    std::size_t next = 0;
    std::vector<std::size_t> deferred; // looked at for a slice only
    std::size_t nextDeferred = 0;
    std::vector<std::optional<ProcessSeen>> seen;
    std::set<std::size_t> noAnswer;
    // The thread that looks now is of this generation; one of an older has been given up on,
    // and the map says whether its process was marked as holding it.
    unsigned generation = 0;
    std::map<unsigned, pid_t> givenUp;
    std::shared_ptr<std::atomic<unsigned>> progress = std::make_shared<std::atomic<unsigned>>(0);
    std::optional<std::size_t> current;
    bool over = false;
    bool done = false;
};

void Work(const std::shared_ptr<Job>& job, unsigned generation) {
    for (;;) {
        std::size_t index = 0;
        LookBudget budget;
        {
            std::lock_guard guard(job->lock);
            if (job->over || generation != job->generation)
                return;
            const auto now = LookClock::now();
            if (job->next < job->pids.size()) {
                index = job->next++;
                budget.until = std::min(job->deadline, now + kSlice);
            } else if (job->nextDeferred < job->deferred.size() && now < job->deadline) {
                index = job->deferred[job->nextDeferred++];
                budget.until = job->deadline;
            } else {
                job->done = true;
                job->changed.notify_all();
                return;
            }
            job->current = index;
            budget.progress = job->progress;
            budget.progress->fetch_add(1);
        }
        ProcessSeen seen = LookAtProcess(job->pids[index], job->port, job->mounts, budget);
        std::lock_guard guard(job->lock);
        if (generation != job->generation) {
            std::lock_guard behind(Behind().lock);
            --Behind().threads;
            if (const pid_t marked = job->givenUp[generation]; marked > 0)
                Behind().stuckOn.erase(marked);
            return;
        }
        job->current.reset();
        if (seen.outcome == ProcessSeen::Outcome::OutOfTime &&
            std::find(job->deferred.begin(), job->deferred.end(), index) == job->deferred.end())
            job->deferred.push_back(index);
        job->seen[index] = std::move(seen);
        job->changed.notify_all();
    }
}

// Gives up on the thread looking now (the job's lock held); `stuck`: the kernel holds it, and
// later looks pass its process over until it comes back.
void GiveUp(Job& job, bool stuck) {
    const pid_t pid = job.pids[*job.current];
    std::lock_guard behind(Behind().lock);
    ++Behind().threads;
    if (stuck) {
        job.noAnswer.insert(*job.current);
        Behind().stuckOn.insert(pid);
    }
    job.givenUp[job.generation] = stuck ? pid : 0;
    ++job.generation;
    job.progress = std::make_shared<std::atomic<unsigned>>(0);
    job.current.reset();
}

// Starts a thread for the job's current generation, unless too many are left behind already.
bool StartThread(const std::shared_ptr<Job>& job) {
    {
        std::lock_guard behind(Behind().lock);
        if (Behind().threads >= kMostLeftBehind)
            return false;
    }
    try {
        std::thread(Work, job, job->generation).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::vector<pid_t> Processes() {
    std::vector<pid_t> pids;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), &closedir);
    const pid_t self = getpid();
    while (const dirent* entry = proc ? readdir(proc.get()) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid > 0 && pid != self)
            pids.push_back(pid);
    }
    return pids;
}

} // namespace

PortHolders LookForHolders(const PortIdentity& port, std::chrono::milliseconds bound) {
    auto job = std::make_shared<Job>();
    job->port = port;
    job->deadline = LookClock::now() + bound;
    std::vector<pid_t> passedOver;
    {
        std::lock_guard behind(Behind().lock);
        for (const pid_t pid : Processes())
            (Behind().stuckOn.count(pid) != 0 ? passedOver : job->pids).push_back(pid);
    }
    job->seen.resize(job->pids.size());
    std::unique_lock guard(job->lock);
    bool running = StartThread(job);
    unsigned lastProgress = 0;
    auto lastMove = LookClock::now();
    while (running && !job->done && LookClock::now() < job->deadline) {
        job->changed.wait_until(guard, std::min(job->deadline, LookClock::now() + 50ms));
        const unsigned progress = job->progress->load();
        const auto now = LookClock::now();
        if (job->done || !job->current || progress != lastProgress) {
            lastProgress = progress;
            lastMove = now;
        } else if (now - lastMove >= kStuckAfter) {
            GiveUp(*job, true);
            running = StartThread(job);
            lastProgress = 0;
            lastMove = now;
        }
    }
    job->over = true;
    if (job->current)
        GiveUp(*job, LookClock::now() - lastMove >= kStuckAfter);
    PortHolders found = Verdict(job->port, job->pids, job->seen, job->noAnswer);
    for (const pid_t pid : passedOver)
        found.unchecked.push_back({Unchecked::Why::NoAnswer, {pid, CommandName(pid)}});
    return found;
}
