// loopplug: a virtual loop-back plug on a pseudo-terminal, with faults on request.
//
// It prints the terminal's device path as its first line and sends back every byte that the
// program on the other side writes there, until SIGINT or SIGTERM. Tests and benchmarks of the
// serial module run against it; `--help` (PlugOptions.cpp) lists the options.
#include "PlugOptions.h"
#include "PlugTerminal.h"
#include "PollLoop.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    const PlugOptions options = ParseOptions(argc, argv);
    const int stopSignals = HoldStopSignals();
    const PlugTerminal terminal = OpenTerminal();
    if (!options.link.empty())
        LinkTerminal(options.link, terminal.path);
    std::printf("%s\n", terminal.path.c_str());
    std::fflush(stdout);

    const PlugTotals totals = PollLoop(options, terminal, stopSignals).Run();

    close(terminal.master);
    if (!options.link.empty())
        RemoveLink(options.link, terminal.path);
    std::fprintf(stderr, "loopplug: received %llu bytes, sent %llu bytes\n",
                 static_cast<unsigned long long>(totals.received),
                 static_cast<unsigned long long>(totals.sent));
    return 0;
}
