// What the window's own jobs cost a user, on Qt's offscreen platform:
//
//     window_jobs typing [--ports N] [--rounds R]   a key typed into the COM field with N ports
//     window_jobs save [--lines N] [--rounds R]     Save Log As of N lines, each of its own second
//
// Typing: "/dev/ttyUSB12" typed key by key, R times, through the window as a user types; prints
// each key's time (median, longest) and how often the ports were read. Save: the log saved through
// its menu and the file dialog, R times; prints how long the save took until its file was there,
// and the longest wait of the window's thread meanwhile (a timer due every 5 ms).
#include "Application.h"
#include "BoundedLog.h"
#include "MainUnit.h"
#include "PortCompleter.h"
#include "WindowDriver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

int Option(int argc, char** argv, const char* name, int fallback) {
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int Typing(int ports, int rounds) {
    TMainForm form;
    form.show();
    if (!QTest::qWaitForWindowActive(&form))
        return 1;
    int reads = 0;
    form.findChild<TPortCompleter*>("PortCompleter")->SetSource([ports, &reads] {
        ++reads;
        QList<TPortOffer> offers;
        for (int i = 0; i < ports; ++i) {
            const QString device = QStringLiteral("/dev/ttyUSB%1").arg(i);
            offers.append({device, PortLabel(device, "FT232R USB UART", "FTDI", "A50285BI")});
        }
        return offers;
    });
    std::vector<double> keys;
    for (int round = 0; round < rounds; ++round) {
        form.PortEdit->clear();
        for (const QChar c : QStringLiteral("/dev/ttyUSB12")) {
            QElapsedTimer key;
            key.start();
            QTest::keyClick(KeyboardWindow(), c.toLatin1());
            keys.push_back(key.nsecsElapsed() / 1e6);
        }
        PressKey(Qt::Key_Return);
    }
    std::printf("typing, %d ports: %zu keys, a key %.2f ms median, %.2f ms at most; the ports read "
                "%d times in %d rounds\n",
                ports, keys.size(), Median(keys), *std::max_element(keys.begin(), keys.end()),
                reads, rounds);
    return 0;
}

int Save(int lines, int rounds) {
    TMainForm form;
    form.show();
    std::deque<TLogLine> log;
    for (int i = 0; i < lines; ++i)
        log.push_back({"Mismatch, 13 <> 12", 1800000000 + i});
    AppendToLog(*form.LogMemo, log);
    QTemporaryDir dir;
    for (int round = 0; round < rounds; ++round) {
        const QString path = dir.filePath(QStringLiteral("log%1.txt").arg(round));
        QElapsedTimer since;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longest = std::max(longest, since.elapsed() - last);
            last = since.elapsed();
        });
        beat.start(5);
        since.start();
        SaveThroughTheMenu(form, path);
        while (!QFile::exists(path))
            QTest::qWait(1);
        const qint64 took = since.elapsed();
        longest = std::max(longest, took - last);
        std::printf("save, %d lines: written in %lld ms; the window's longest wait %lld ms\n",
                    lines, static_cast<long long>(took), static_cast<long long>(longest));
        // The save's note and its job go once the file is there.
        QTest::qWait(200);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    const int rounds = Option(argc, argv, "--rounds", 3);
    if (mode == "typing")
        return Typing(Option(argc, argv, "--ports", 5000), rounds);
    if (mode == "save")
        return Save(Option(argc, argv, "--lines", 100000), rounds);
    std::fprintf(stderr, "usage: window_jobs typing [--ports N] [--rounds R] | "
                         "save [--lines N] [--rounds R]\n");
    return 2;
}
