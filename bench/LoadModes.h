// The modes of loopback_load: each prints its settings and a table, and returns the exit code,
// 1 when a target is missed or a check fails.
#pragma once

namespace load {

int Soak(double minutes);
int LineRate(double seconds);
int Unpaced(double seconds, int rounds);
int SlowCost(double seconds);
int Flood(double seconds);
int Faults(int repeat);

} // namespace load
