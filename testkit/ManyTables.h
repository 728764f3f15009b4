// A process with many descriptor tables: 20,000 descriptors and 100 threads that each made a
// table of their own (unshare(CLONE_FILES)), as any user may have. A look through every table
// for a port's holders has two million descriptors to go through. Run as `uid` (the test's own
// user where it is -1); where the hard limit on descriptors is lower, it holds as many as that
// allows.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

class ManyTables {
public:
    explicit ManyTables(uid_t uid = static_cast<uid_t>(-1), int descriptors = 20000,
                        int threads = 100) {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            // Ends with the test, however the test ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const char made = Make(uid, descriptors, threads, ready[1]) ? 'y' : 'n';
            [[maybe_unused]] auto ignored = write(ready[1], &made, 1);
            _exit(0);
        }
        close(ready[1]);
        char made = 'n';
        made_ = child_ > 0 && read(ready[0], &made, 1) == 1 && made == 'y';
        close(ready[0]);
    }
    ~ManyTables() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    ManyTables(const ManyTables&) = delete;
    ManyTables& operator=(const ManyTables&) = delete;

    bool Made() const { return made_; }
    pid_t Pid() const { return child_; }

private:
    static bool Make(uid_t uid, int descriptors, int threads, int ready) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_max = std::max<rlim_t>(limit.rlim_max, static_cast<rlim_t>(descriptors) + 64);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return false;
        descriptors = std::min(descriptors, static_cast<int>(limit.rlim_max) - 64);
        if (uid != static_cast<uid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 ||
                                              setuid(uid) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0))
            return false;
        for (int i = 0; i < descriptors; ++i) {
            if (open("/dev/null", O_RDONLY) < 0)
                return false;
        }
        std::vector<std::thread> tables;
        int made[2];
        if (pipe(made) != 0)
            return false;
        for (int i = 0; i < threads; ++i) {
            tables.emplace_back([&made] {
                const char one = unshare(CLONE_FILES) == 0 ? 'y' : 'n';
                [[maybe_unused]] auto ignored = write(made[1], &one, 1);
                pause();
            });
        }
        for (int i = 0; i < threads; ++i) {
            char one = 'n';
            if (read(made[0], &one, 1) != 1 || one != 'y')
                return false;
        }
        [[maybe_unused]] auto ignored = write(ready, "y", 1);
        pause();
        _exit(0);
    }

    pid_t child_ = -1;
    bool made_ = false;
};
