// What the system counts of this process, read one way for every benchmark: its memory, its
// processor time and its children's, its threads and their wake-ups, and the machine's load.
#pragma once

#include <map>
#include <string>

// Resident memory now, not the peak: what a leak makes grow.
double ResidentBytes();
double PeakResidentBytes();

// User and system time of every thread of this process; its children are not counted.
double CpuSeconds();
// Of the children that have ended and been waited for, such as the plugs.
double ChildrenCpuSeconds();

int ThreadCount();
// The calling thread's waits so far, each ended by a wake-up.
long ThreadWakeUps();

// Run time and wake-ups of one thread of this process, as the scheduler counts them.
struct ThreadTimes {
    double cpuSeconds = 0;
    long wakeUps = 0; // voluntary context switches: each a sleep and a wake-up
};

// Every thread of this process, by its id.
std::map<long, ThreadTimes> ThreadSnapshot();

// The machine's load average over one and five minutes, "1.2 / 0.8".
std::string LoadAverage();
