// The figures from /proc and getrusage().
#include "ProcFigures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Example: 2 s and 500000 µs give 2.5 s.
double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

rusage Usage(int who) {
    rusage usage{};
    // The return of getrusage is not checked; the zeroed struct makes a failed call read as 0.
    getrusage(who, &usage);
    return usage;
}

double UserAndSystemSeconds(int who) {
    const rusage usage = Usage(who);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

} // namespace

double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    // The first two fields of statm are total size and resident size, both in pages; e.g. 25000
    // resident pages of 4096 bytes give 102.4 MB.
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double PeakResidentBytes() {
    // On Linux ru_maxrss is in kilobytes, hence the factor of 1024.
    return static_cast<double>(Usage(RUSAGE_SELF).ru_maxrss) * 1024;
}

double CpuSeconds() {
    return UserAndSystemSeconds(RUSAGE_SELF);
}

double ChildrenCpuSeconds() {
    return UserAndSystemSeconds(RUSAGE_CHILDREN);
}

int ThreadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    // Each entry under /proc/self/task is one thread of this process.
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

long ThreadWakeUps() {
    // RUSAGE_THREAD is Linux-only and counts the calling thread alone.
    return Usage(RUSAGE_THREAD).ru_nvcsw;
}

std::map<long, ThreadTimes> ThreadSnapshot() {
    std::map<long, ThreadTimes> threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // The entry's name is the thread id; operator[] creates the entry with zeroed times.
        ThreadTimes& times = threads[std::stol(task.path().filename().string())];
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = 0;
        // The first field of schedstat is the thread's time on a CPU, in nanoseconds.
        schedstat >> ns;
        times.cpuSeconds = ns / 1e9;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:"))
                times.wakeUps = std::stol(line.substr(line.find(':') + 1));
        }
    }
    return threads;
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    double one = 0;
    double five = 0;
    file >> one >> five;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f / %.1f", one, five);
    return text;
}
