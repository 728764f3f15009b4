// A process stuck in exec(): it opened a file on a FUSE file system that answers every request
// but FLUSH, and exec() closes that file on its way. The kernel holds the process's exec lock
// meanwhile, which every look at its descriptors through /proc may wait for, until the file
// system's server ends. For the tests and benchmarks of the look for other holders of a port.
#pragma once

#include <linux/fuse.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

class StuckExec {
public:
    StuckExec() {
        dir_ = "/dev/shm/brem-stuck-" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0755);
        int ready[2];
        int flushed[2];
        if (pipe(ready) != 0 || pipe(flushed) != 0) {
            reason_ = "no pipe";
            return;
        }
        server_ = fork();
        if (server_ == 0) {
            close(ready[0]);
            close(flushed[0]);
            // Ends with the test, however the test ends, and releases the stuck process then.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            Serve(ready[1], flushed[1]);
            _exit(0);
        }
        close(ready[1]);
        close(flushed[1]);
        char mounted = 'n';
        if (read(ready[0], &mounted, 1) != 1 || mounted != 'y') {
            reason_ = "no FUSE mount can be made here (needs /dev/fuse and CAP_SYS_ADMIN)";
            close(ready[0]);
            close(flushed[0]);
            return;
        }
        close(ready[0]);
        stuck_ = fork();
        if (stuck_ == 0) {
            // exec() closes the file, and the close asks the server to flush it.
            const int file = open((dir_ + "/held").c_str(), O_RDONLY | O_CLOEXEC);
            execl("/bin/true", "true", static_cast<char*>(nullptr));
            _exit(file >= 0 ? 126 : 127);
        }
        char seen = 'n';
        if (read(flushed[0], &seen, 1) != 1 || seen != 'y')
            reason_ = "the process did not reach its exec()";
        close(flushed[0]);
    }
    ~StuckExec() { Release(); }
    StuckExec(const StuckExec&) = delete;
    StuckExec& operator=(const StuckExec&) = delete;

    // Empty once the process is stuck; otherwise why it could not be made so.
    const std::string& Unavailable() const { return reason_; }
    pid_t Pid() const { return stuck_; }

    // Ends the server: the flush fails, exec() goes on, and every look waiting on it with it.
    void Release() {
        if (server_ > 0) {
            kill(server_, SIGKILL);
            waitpid(server_, nullptr, 0);
            server_ = -1;
        }
        if (stuck_ > 0) {
            waitpid(stuck_, nullptr, 0);
            stuck_ = -1;
        }
        if (!dir_.empty()) {
            umount2(dir_.c_str(), MNT_DETACH);
            rmdir(dir_.c_str());
            dir_.clear();
        }
    }

private:
    static void Reply(int fuse, const fuse_in_header& in, int error, const void* body,
                      std::size_t size) {
        char out[512];
        fuse_out_header header{static_cast<std::uint32_t>(sizeof header + size), -error, in.unique};
        std::memcpy(out, &header, sizeof header);
        std::memcpy(out + sizeof header, body, size);
        [[maybe_unused]] auto ignored = write(fuse, out, header.len);
    }

    static fuse_attr Attributes(std::uint64_t node) {
        fuse_attr attr{};
        attr.ino = node;
        attr.mode = node == FUSE_ROOT_ID ? S_IFDIR | 0755 : S_IFREG | 0644;
        attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
        return attr;
    }

    // The server: a root directory in which every name is an empty file; FLUSH gets no answer.
    void Serve(int ready, int flushed) {
        const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        const std::string options =
            "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        const bool mounted = fuse >= 0 && mount("bremstuck", dir_.c_str(), "fuse",
                                                MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        [[maybe_unused]] auto ignored = write(ready, mounted ? "y" : "n", 1);
        if (!mounted)
            return;
        static char request[FUSE_MIN_READ_BUFFER + 65536];
        for (;;) {
            const ssize_t n = read(fuse, request, sizeof request);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header)))
                return;
            fuse_in_header in{};
            std::memcpy(&in, request, sizeof in);
            switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_out init{};
                init.major = FUSE_KERNEL_VERSION;
                init.minor = FUSE_KERNEL_MINOR_VERSION;
                init.max_write = 4096;
                init.max_pages = 1;
                Reply(fuse, in, 0, &init, sizeof init);
                break;
            }
            case FUSE_LOOKUP: {
                fuse_entry_out entry{};
                entry.nodeid = 2;
                entry.attr = Attributes(2);
                Reply(fuse, in, 0, &entry, sizeof entry);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out attr{};
                attr.attr = Attributes(in.nodeid);
                Reply(fuse, in, 0, &attr, sizeof attr);
                break;
            }
            case FUSE_OPEN: {
                const fuse_open_out open{};
                Reply(fuse, in, 0, &open, sizeof open);
                break;
            }
            case FUSE_FLUSH:
                ignored = write(flushed, "y", 1);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;
            default:
                Reply(fuse, in, ENOSYS, nullptr, 0);
            }
        }
    }

    std::string dir_;
    std::string reason_;
    pid_t server_ = -1;
    pid_t stuck_ = -1;
};
