// Stop on lines and machines that could fool its drain: echo in bursts, the tool paused during the
// drain, a busy machine; and a Start clicked while Stop ends a test.
#include "AppTest.h"
#include "LogGrammar.h"
#include "LoopPlug.h"
#include "MainUnit.h"
#include "RunState.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#endif

namespace {

// Each disturbance is tried this often: a faked quiet is a matter of timing, and one run in a few
// shows it. The sanitizer builds run each a few times only, to check the drain's paths under
// them; they are too slow for the timing to be a user's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRuns = 3;
#else
constexpr int kRuns = 20;
#endif

enum class Disturbance { None, PausedInTheDrain, BusyMachine };

// What a run of Start and Stop said of its bytes.
struct Verdicts {
    int agreed = 0;
    int onTheirWay = 0;
    QStringList wrong;
};

#ifndef _WIN32
// Stops this whole process (SIGSTOP) `after` from now for `pause`, from a child of its own, as a
// debugger, a suspended virtual machine or a job control stop would.
pid_t PauseThisProcess(std::chrono::milliseconds after, std::chrono::milliseconds pause) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // Between fork and exit only async-signal-safe calls: these are plain system calls.
        const auto sleep = [](std::chrono::milliseconds ms) {
            timespec span{static_cast<time_t>(ms.count() / 1000),
                          static_cast<long>(ms.count() % 1000) * 1'000'000};
            while (nanosleep(&span, &span) != 0) {
            }
        };
        sleep(after);
        kill(parent, SIGSTOP);
        sleep(pause);
        kill(parent, SIGCONT);
        _exit(0);
    }
    return child;
}
#endif

// Three threads that keep the processor busy while they live.
class BusyLoops {
public:
    BusyLoops() {
        for (int i = 0; i < 3; ++i)
            loops_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyLoops() {
        stop_ = true;
        for (std::thread& loop : loops_)
            loop.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> loops_;
};

} // namespace

class TestStop : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

    void Stop() { QTest::mouseClick(form->StopButton, Qt::LeftButton); }

    // One Start and Stop against a plug of its own with `options`, disturbed as asked.
    void Run(const std::vector<std::string>& options, const QString& baud, Disturbance disturbance,
             long long readBeforeStop, int run, Verdicts& verdicts) {
        LoopPlug plug(options);
        form->LogMemo->clear();
        std::optional<BusyLoops> busy;
        if (disturbance == Disturbance::BusyMachine)
            busy.emplace();
        StartTest(*form, QString::fromStdString(plug.FieldText()), baud, QStringLiteral("60"));
        // The echo flows, and the terminal's queues have filled: the drain has much to take.
        QTRY_VERIFY2_WITH_TIMEOUT(Count(form->BytesReadLabel) > readBeforeStop, qPrintable(Log()),
                                  20000);
#ifndef _WIN32
        pid_t pauser = -1;
        // From half a second to two, as a debugger or a suspended machine would stop the tool,
        // while the writer ends or while the reader drains the line.
        if (disturbance == Disturbance::PausedInTheDrain)
            pauser = PauseThisProcess(std::chrono::milliseconds(10 + 10 * (run % 5)),
                                      std::chrono::milliseconds(500 + 500 * (run % 4)));
#endif
        Stop();
#ifndef _WIN32
        if (pauser > 0)
            waitpid(pauser, nullptr, 0);
#endif
        busy.reset();
        const QStringList lines = LogLines(*form);
        const long long written = Count(form->BytesWrittenLabel);
        const long long read = Count(form->BytesReadLabel);
        // Under Wine the harness owns the plug, and only the tool's totals are known.
        const std::optional<PlugCounts> counts = plug.Stop();
        const QString said = lines.value(lines.size() - 2);
        const QString what =
            QString::asprintf("run %d: \"%s\"; written %lld, read %lld", run, qPrintable(said),
                              written, read) +
            (counts ? QString::asprintf("; the plug received %llu, sent %llu",
                                        static_cast<unsigned long long>(counts->received),
                                        static_cast<unsigned long long>(counts->sent))
                    : QString());
        const bool plugAgrees = !counts || (counts->received == static_cast<quint64>(written) &&
                                            counts->sent == static_cast<quint64>(read));
        // The plug loses nothing: the only difference a Stop may name is the extra bytes of a
        // doubled block.
        const QString exact =
            read == written ? QStringLiteral("0 mismatches")
            : read > written
                ? QStringLiteral("%1 more bytes came back than were written.").arg(read - written)
                : QString();
        // The whole log as its grammar has it, ending with a doubled block's extra bytes.
        const std::string fault = LogFault(lines, {ExpectedLog::Timeout::Never, false},
                                           read > written ? exact : QString());
        if (!fault.empty())
            verdicts.wrong << what +
                                  QStringLiteral("; log %1: ").arg(QString::fromStdString(fault)) +
                                  lines.join(QLatin1Char('|'));
        else if (!exact.isEmpty() && said == exact && plugAgrees)
            ++verdicts.agreed;
        else if (said == QStringLiteral("%1 bytes written were still on their way back when Stop "
                                        "closed the port.")
                             .arg(written - read))
            ++verdicts.onTheirWay;
        else
            verdicts.wrong << what;
    }

    QString Log() const {
        return LogLines(*form).join(QLatin1Char('|'));
    }

private slots:
    void init() {
        form = ShowNewWindow();
    }
    void cleanup() {
        form.reset();
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
    }

    // A line that returns every byte, but not at an even pace, loses none at Stop: each Stop
    // agrees with the plug's counts (a doubled block's extra bytes too), or says the bytes were
    // still on their way.
    void anHonestLineIsNeverSaidToHaveLostBytes_data() {
        QTest::addColumn<QStringList>("plugOptions");
        QTest::addColumn<int>("disturbance");
        QTest::addColumn<long long>("readBeforeStop");
        const QStringList paced{"--baud", "921600"};
        QTest::newRow("bursts of 50 ms on, 50 ms off")
            << paced + QStringList{"--burst", "50/50"} << int(Disturbance::None) << 4096LL;
        QTest::newRow("bursts of 50 ms on, 16 ms off")
            << paced + QStringList{"--burst", "50/16"} << int(Disturbance::None) << 4096LL;
        QTest::newRow("the tool paused during the drain")
            << paced << int(Disturbance::PausedInTheDrain) << 4096LL;
        QTest::newRow("the processor kept busy")
            << paced << int(Disturbance::BusyMachine) << 4096LL;
        QTest::newRow("a block doubled in every 16 KiB, the processor kept busy")
            << paced + QStringList{"--duplicate-block", "256/16384"}
            << int(Disturbance::BusyMachine) << 20000LL;
    }
    void anHonestLineIsNeverSaidToHaveLostBytes() {
        QFETCH(QStringList, plugOptions);
        QFETCH(int, disturbance);
        QFETCH(long long, readBeforeStop);
#ifdef _WIN32
        if (disturbance == int(Disturbance::PausedInTheDrain))
            QSKIP("a process is paused from outside with POSIX signals");
#endif
        std::vector<std::string> options;
        for (const QString& option : plugOptions)
            options.push_back(option.toStdString());
        {
            const LoopPlug plug(options);
            SKIP_UNLESS_AVAILABLE(plug);
        }
        Verdicts verdicts;
        for (int run = 1; run <= kRuns; ++run) {
            Run(options, plugOptions.value(1), Disturbance(disturbance), readBeforeStop, run,
                verdicts);
            if (QTest::currentTestFailed())
                return;
        }
        qInfo("%s: %d runs: %d agree with the plug, %d still on their way, %d wrong",
              QTest::currentDataTag(), kRuns, verdicts.agreed, verdicts.onTheirWay,
              int(verdicts.wrong.size()));
        QVERIFY2(verdicts.wrong.isEmpty(), qPrintable(verdicts.wrong.join(QLatin1Char('\n'))));
    }

    // A Start clicked while Stop ends a test begins its test after every line of the one that
    // ended: that test's totals line, and its "Done.", come before the new test's empty line.
    void aStartDuringStopBeginsAfterEveryLineOfTheEndedRun() {
        LoopPlug plug({"--drop-block", "256/65536"});
        SKIP_UNLESS_AVAILABLE(plug);
        StartTest(*form, QString::fromStdString(plug.FieldText()), QStringLiteral("115200"),
                  QStringLiteral("60"));
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 200000, 20000);
        // Posted while Stop handles its first messages, so the click comes among its second.
        QMetaObject::invokeMethod(
            form.get(),
            [this] {
                QMetaObject::invokeMethod(form->StartButton, &QPushButton::click,
                                          Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        Stop();
        QVERIFY2(ComHandle != INVALID_HANDLE_VALUE, qPrintable(Log()));
        const QStringList lines = LogLines(*form);
        const qsizetype separator = lines.lastIndexOf(QString());
        QVERIFY2(separator > 0, qPrintable(Log()));
        const QStringList ended = lines.mid(0, separator);
        QCOMPARE(ended.back(), QStringLiteral("Done."));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^[1-9][0-9]* bytes written never came back\\.$"))
                .match(ended[ended.size() - 2])
                .hasMatch(),
            qPrintable(Log()));
        QCOMPARE(ended[ended.size() - 3], QStringLiteral("0 mismatches"));
        Stop();
        QCOMPARE(LogLines(*form).back(), QStringLiteral("Done."));
    }
};

BREM_TEST_MAIN(TestStop)
#include "tst_stop.moc"
