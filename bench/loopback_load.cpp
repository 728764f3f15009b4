// loopback_load: the whole tool under load, driven through its window (offscreen) against the
// virtual loop-back plug, as a technician would run it.
//
//     loopback_load soak       [--minutes M]    clean loop at 921,600 baud for M minutes (60):
//                                               no mismatch, counters agree, memory flat
//     loopback_load line-rate  [--seconds S]    bytes read per second at 115,200, 921,600 and
//                                               3,000,000 baud against baud/10 (S = 30)
//     loopback_load unpaced    [--seconds S] [--rounds N]
//                                               the window's bytes per second against a bare
//                                               writer and reader on the same plug, alternated
//                                               (S = 10, N = 3)
//     loopback_load slow-cost  [--seconds S]    the process's CPU share at 115,200 baud (S = 30)
//     loopback_load flood      [--seconds S | --minutes M]
//                                               every byte corrupted: click latency, Stop time,
//                                               peak memory and the running log (S = 60)
//     loopback_load faults     [--repeat N]     each fault N times (20): the plug vanishing, a
//                                               stall at Stop, Stop in a flood, a block lost
//                                               and one doubled, the window closed, Start
//                                               again after a failed open; Stop's time on each
//     loopback_load ports      [--count N] [--baud B] [--seconds S]
//                                               N ports at once (64), each a window process
//                                               with a plug paced at B baud (115,200): each
//                                               port's bytes read against baud/10, and the
//                                               windows' CPU together (S = 30)
//
// Each mode prints its settings and a table, and exits with 1 when a target is missed or a
// check fails, 2 on a wrong command line. Run it offscreen (it chooses that platform itself
// unless QT_QPA_PLATFORM is set).
//
// This file reads the command line; the modes are in SoakMode.cpp, RateModes.cpp, FloodMode.cpp
// and FaultsMode.cpp, and what they share in LoadDriver.
#include "Application.h"
#include "LoadModes.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Settings {
    double seconds = 0; // 0: the mode's own default
    int rounds = 3;
    int repeat = 20;
    int count = 64;
    int baud = 115200;
};

[[noreturn]] void Usage() {
    std::fputs("usage: loopback_load soak [--minutes M]\n"
               "       loopback_load line-rate [--seconds S]\n"
               "       loopback_load unpaced [--seconds S] [--rounds N]\n"
               "       loopback_load slow-cost [--seconds S]\n"
               "       loopback_load flood [--seconds S | --minutes M]\n"
               "       loopback_load faults [--repeat N]\n"
               "       loopback_load ports [--count N] [--baud B] [--seconds S]\n",
               stderr);
    std::exit(2);
}

double Positive(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value > 0))
        Usage();
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Read from argv itself: the application object hands Qt none of the command line.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    TApplication application(argc, argv);
    if (args.size() < 2)
        Usage();
    const std::string mode = args[1].toStdString();
    if (mode == "port-child" && args.size() == 6)
        return load::PortChild(args[2].toStdString(), args[3].toInt(), args[4].toLongLong(),
                               args[5].toLongLong());
    Settings settings;
    for (qsizetype i = 2; i < args.size(); ++i) {
        if (i + 1 == args.size())
            Usage();
        const QByteArray value = args[i + 1].toLocal8Bit();
        const QString& name = args[i++];
        if (name == QLatin1String("--seconds"))
            settings.seconds = Positive(value.constData());
        else if (name == QLatin1String("--minutes"))
            settings.seconds = 60 * Positive(value.constData());
        else if (name == QLatin1String("--rounds"))
            settings.rounds = static_cast<int>(Positive(value.constData()));
        else if (name == QLatin1String("--repeat"))
            settings.repeat = static_cast<int>(Positive(value.constData()));
        else if (name == QLatin1String("--count"))
            settings.count = static_cast<int>(Positive(value.constData()));
        else if (name == QLatin1String("--baud"))
            settings.baud = static_cast<int>(Positive(value.constData()));
        else
            Usage();
    }
    const auto seconds = [&settings](double otherwise) {
        return settings.seconds > 0 ? settings.seconds : otherwise;
    };
    if (mode == "soak")
        return load::Soak(seconds(3600) / 60);
    if (mode == "line-rate")
        return load::LineRate(seconds(30));
    if (mode == "unpaced")
        return load::Unpaced(seconds(10), settings.rounds);
    if (mode == "slow-cost")
        return load::SlowCost(seconds(30));
    if (mode == "flood")
        return load::Flood(seconds(60));
    if (mode == "faults")
        return load::Faults(settings.repeat);
    if (mode == "ports")
        return load::Ports(settings.count, settings.baud, seconds(30));
    Usage();
}
