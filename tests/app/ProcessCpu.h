// The CPU time this process has used, for tests that show a wait costs nothing.
#pragma once

// User and system time of all the process's threads so far, in seconds.
double ProcessCpuSeconds();
