// start_wait: how long the window keeps a click waiting during Start, and how long Start takes,
// beside a process stuck in exec() or one with many descriptor tables.
//
//     start_wait [--beside stuck|tables|nothing] [--starts K]
//
// Starts a test on a pseudo-terminal K times (5 by default), each followed by Stop, beside a
// process stuck in exec() on a FUSE file system that answers everything but FLUSH (needs
// /dev/fuse and the right to mount), or one with 20,000 descriptors and 100 threads with tables
// of their own (nobody's where this runs as root). Meanwhile it posts a click on Start, which
// does nothing while a Start waits, every 20 ms, and times each click posted during a Start from
// posting to handled. Prints the longest and the median Start and click. Figures:
// bench/RESULTS.md.
#include "Application.h"
#include "ManyTables.h"
#include "StuckExec.h"
#include "WindowDriver.h"

#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Max(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    std::string beside = "stuck";
    int starts = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--beside") == 0)
            beside = argv[i + 1];
        else if (std::strcmp(argv[i], "--starts") == 0)
            starts = std::max(1, std::atoi(argv[i + 1]));
    }
    std::unique_ptr<StuckExec> stuck;
    std::unique_ptr<ManyTables> tables;
    if (beside == "stuck") {
        stuck = std::make_unique<StuckExec>();
        if (!stuck->Unavailable().empty()) {
            std::fprintf(stderr, "start_wait: %s\n", stuck->Unavailable().c_str());
            return 1;
        }
    } else if (beside == "tables") {
        tables = std::make_unique<ManyTables>(geteuid() == 0 ? 65534 : static_cast<uid_t>(-1));
        if (!tables->Made()) {
            std::fprintf(stderr, "start_wait: this user may not hold 20,000 descriptors\n");
            return 1;
        }
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 1;
    const QString device = QString::fromLocal8Bit(ptsname(master));
    auto form = ShowNewWindow();

    // One click out at a time, posted as a user's arrives: behind what the window has not
    // handled yet. Timed once the window's own handler of it has returned.
    bool inStart = false;
    std::optional<Clock::time_point> posted;
    bool postedInStart = false;
    std::vector<double> clicks;
    QObject::connect(form->StartButton, &QPushButton::clicked, form.get(), [&] {
        if (posted && postedInStart)
            clicks.push_back(MsSince(*posted));
        posted.reset();
    });
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, form.get(), [&] {
        if (posted || !inStart)
            return;
        QPushButton* button = form->StartButton;
        const QPointF at = QRectF(button->rect()).center();
        const QPointF global = button->mapToGlobal(at);
        posted = Clock::now();
        postedInStart = true;
        QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                            Qt::LeftButton, Qt::LeftButton,
                                                            Qt::NoModifier));
        QCoreApplication::postEvent(button,
                                    new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    });
    probe.start(20);

    std::vector<double> startMs;
    for (int i = 0; i < starts; ++i) {
        const auto start = Clock::now();
        inStart = true;
        StartTest(*form, device, QStringLiteral("19200"), QStringLiteral("2.4"));
        inStart = false;
        startMs.push_back(MsSince(start));
        QTest::qWait(300);
        QTest::mouseClick(form->StopButton, Qt::LeftButton);
        QTest::qWait(100);
    }
    std::printf("beside %s: %d Starts, median %.0f ms, longest %.0f ms; clicks during Start: "
                "n=%zu, median %.1f ms, longest %.1f ms\n",
                beside.c_str(), starts, Median(startMs), Max(startMs), clicks.size(),
                Median(clicks), Max(clicks));
    const QStringList log = LogLines(*form);
    for (const QString& line : log) {
        if (line.startsWith(QLatin1String("Not every")) || line.startsWith(QLatin1String("Fail")))
            std::printf("  log: %s\n", qPrintable(line));
    }
    form.reset();
    close(master);
    return 0;
}
