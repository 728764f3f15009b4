// The plug's options, parsed from one table that also writes the usage.
#include "PlugOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Declared ahead because Usage and the --help entry in kOptions both reach it before its
// definition.
[[noreturn]] void PrintUsage(std::FILE* to, int status);

[[noreturn]] void Usage() {
    PrintUsage(stderr, 2);
}

std::uint64_t PositiveCount(const char* text) {
    char* end = nullptr;
    // errno is cleared first so that an out-of-range value, which strtoull reports only through
    // errno, is caught.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // The leading-digit test rejects a sign or leading space that strtoull would accept, so "-1"
    // cannot wrap to a huge count; refusing 0 keeps every count at least 1, which keeps a Block's
    // `every` nonzero.
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value == 0)
        Usage();
    return value;
}

// "A/B": two positive counts.
std::pair<std::uint64_t, std::uint64_t> PairOf(const char* text) {
    // strchr finds the first slash, so "3/4/5" leaves "4/5" as the second count, which
    // PositiveCount refuses at its trailing check.
    const char* slash = std::strchr(text, '/');
    if (slash == nullptr)
        Usage();
    // Copied so the first count's text ends at the slash.
    const std::string first(text, slash);
    return {PositiveCount(first.c_str()), PositiveCount(slash + 1)};
}

// "K/N": K bytes in every N, 0 < K <= N.
Block BlockOf(const char* text) {
    const auto [size, every] = PairOf(text);
    // "4/3" is refused while "3/3" is allowed, which makes every byte from byte 3 on part of a
    // block.
    if (size > every)
        Usage();
    return {size, every};
}

// "ON/OFF" in milliseconds, each at most an hour.
PlugOptions::BurstTimes BurstsOf(const char* text) {
    const auto [on, off] = PairOf(text);
    constexpr std::uint64_t kHourMs = 3'600'000;
    // Each time is at least 1 ms, since PositiveCount refuses 0, and at most 3,600,000 ms.
    if (on > kHourMs || off > kHourMs)
        Usage();
    return {std::chrono::milliseconds(on), std::chrono::milliseconds(off)};
}

double Seconds(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // end == text refuses empty or non-numeric text, isfinite refuses the "inf" and "nan" that
    // strtod accepts, and 0 is allowed.
    if (end == text || *end != '\0' || !std::isfinite(value) || value < 0)
        Usage();
    return value;
}

struct Option {
    const char* name;
    // What follows the name on the command line; none for a switch.
    const char* argument;
    // Its lines in the usage, after the first separated by '\n'.
    const char* help;
    // Takes the argument (nullptr for a switch) into the options.
    void (*take)(PlugOptions& options, const char* argument);
};

using O = PlugOptions;
// Lookup is by exact name, and the synopsis and option lines list the entries in this order.
constexpr Option kOptions[] = {
    {"--link", "PATH", "also name the terminal PATH (a symbolic link, removed on exit)",
     [](O& o, const char* a) { o.link = a; }},
    {"--drop", "N", "do not send back received bytes N, 2N, 3N, ...",
     [](O& o, const char* a) { o.faults.drop = PositiveCount(a); }},
    {"--corrupt", "N", "send those bytes back inverted (XOR 0xFF)",
     [](O& o, const char* a) { o.faults.corrupt = PositiveCount(a); }},
    {"--duplicate", "N", "send those bytes back twice",
     [](O& o, const char* a) { o.faults.duplicate = PositiveCount(a); }},
    {"--drop-block", "K/N",
     "do not send back K received bytes at a time, from bytes N, 2N,\n"
     "3N, ... on (K at most N): whole blocks lost, as a USB packet",
     [](O& o, const char* a) { o.faults.dropBlock = BlockOf(a); }},
    {"--duplicate-block", "K/N", "send those K bytes back, then the same K bytes again",
     [](O& o, const char* a) { o.faults.duplicateBlock = BlockOf(a); }},
    {"--baud", "B",
     "take in and send back at B/10 bytes per second each (10 bits a\n"
     "byte), as a line of that speed does",
     [](O& o, const char* a) { o.baud = PositiveCount(a); }},
    {"--burst", "ON/OFF",
     "send the echo back in bursts: what is owed while ON ms last,\n"
     "then nothing for OFF ms, while bytes are still taken in (at\n"
     "the --baud rate), as a radio or network link, or an adapter's\n"
     "latency timer, does",
     [](O& o, const char* a) { o.bursts = BurstsOf(a); }},
    {"--stall-after", "SEC", "stop reading after SEC seconds, so the far side's writes block",
     [](O& o, const char* a) { o.stallAfter = Seconds(a); }},
    {"--vanish-after", "SEC",
     "SEC seconds after the first byte came in, close the terminal\n"
     "and exit, as an unplugged adapter does",
     [](O& o, const char* a) { o.vanishAfter = Seconds(a); }},
    {"--silent", nullptr, "read and discard everything",
     [](O& o, const char*) { o.faults.silent = true; }},
    {"--trace", nullptr,
     "print a line on stderr as the program on the other side begins\n"
     "to send, flushes the port and closes it, with the totals then",
     [](O& o, const char*) { o.trace = true; }},
    {"--help", nullptr, "print this and exit", [](O&, const char*) { PrintUsage(stdout, 0); }},
};

constexpr const char kUsageStart[] = "usage: bremtest-loopplug";
// The synopsis fills its lines up to this many columns.
constexpr std::size_t kSynopsisWidth = 90;
// The column at which each option's help starts.
constexpr std::size_t kHelpColumn = 22;

std::string Spelled(const Option& option) {
    // Gives, for example, "--drop N" for an option with an argument and "--silent" for a switch.
    return option.argument == nullptr ? option.name
                                      : std::string(option.name) + " " + option.argument;
}

std::string Synopsis() {
    std::string usage = kUsageStart;
    std::size_t lineStart = 0;
    for (const Option& option : kOptions) {
        const std::string item = " [" + Spelled(option) + "]";
        // The width is measured from the start of the current line; an item that would pass 90
        // columns starts a new line indented by the length of kUsageStart, so the items line up
        // under the first.
        if (usage.size() - lineStart + item.size() > kSynopsisWidth) {
            usage += "\n";
            lineStart = usage.size();
            usage.append(std::strlen(kUsageStart), ' ');
        }
        usage += item;
    }
    return usage + "\n";
}

// Each option with its help, the help's lines lined up at kHelpColumn (an option too long for
// that is two spaces from its help).
std::string OptionLines() {
    std::string lines;
    for (const Option& option : kOptions) {
        const std::string spelled = "  " + Spelled(option);
        lines +=
            spelled + std::string(std::max(kHelpColumn, spelled.size() + 2) - spelled.size(), ' ');
        for (const char* help = option.help; *help != '\0'; ++help) {
            lines += *help;
            if (*help == '\n')
                lines.append(kHelpColumn, ' ');
        }
        lines += "\n";
    }
    return lines;
}

// The usage goes to stdout when asked for, to stderr with status 2 after a bad option.
[[noreturn]] void PrintUsage(std::FILE* to, int status) {
    const std::string usage =
        Synopsis() +
        "Opens a pseudo-terminal, prints its device path and sends back every byte it receives.\n" +
        OptionLines() +
        "A dropped byte is neither corrupted nor duplicated; a doubled block is sent again as\n"
        "it went, with its single faults. The plug holds the terminal only\n"
        "from its own side, so a program that wants the port to itself can have it. What the\n"
        "plug has yet to take in or send back is dropped when the program flushes or closes the\n"
        "port, as on a line. Ends on SIGINT or SIGTERM; on exit prints\n"
        "\"loopplug: received R bytes, sent S bytes\" on stderr.\n";
    std::fputs(usage.c_str(), to);
    // Exiting here means neither Usage nor --help ever returns to the parser.
    std::exit(status);
}

} // namespace

PlugOptions ParseOptions(int argc, char** argv) {
    PlugOptions options;
    // Starts at 1 to skip the program name.
    for (int i = 1; i < argc; ++i) {
        const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                         [name = argv[i]](const Option& candidate) {
                                             return std::strcmp(candidate.name, name) == 0;
                                         });
        // An unknown name, or an option that takes an argument given as the last word, prints the
        // usage; a repeated option simply overwrites the earlier value.
        if (option == std::end(kOptions) || (option->argument != nullptr && i + 1 == argc))
            Usage();
        // The pre-increment consumes the argument, so it is never looked up as a name, even if it
        // begins with "--".
        option->take(options, option->argument != nullptr ? argv[++i] : nullptr);
    }
    return options;
}
