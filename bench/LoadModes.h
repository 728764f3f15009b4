// The modes of loopback_load: each prints its settings and a table, and returns the exit code,
// 1 when a target is missed or a check fails.
#pragma once

#include <string>

namespace load {

int Soak(double minutes);
int LineRate(double seconds);
int Unpaced(double seconds, int rounds);
int SlowCost(double seconds);
int Flood(double seconds);
int Faults(int repeat);
int Ports(int count, int baud, double seconds);
// One window of the ports mode, run in a process of its own: measures from `from` to `to`
// (nanoseconds on the monotonic clock) and prints its figures.
int PortChild(const std::string& device, int baud, long long from, long long to);

} // namespace load
