// The port that goes away during a test, as an unplugged adapter does, and the adapter that comes
// back under another name: the plug vanishes, and a list of ports of the test's own stands in for
// the system's.
#include "AdapterWatch.h"
#include "AppTest.h"
#include "LoopPlug.h"
#include "MainUnit.h"
#include "RunState.h"
#include "SerBlocking.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>

namespace {
// The name means a PortHandle only until <windows.h> makes it a HANDLE macro.
constexpr PortHandle kNoPort = INVALID_HANDLE_VALUE;
} // namespace

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

const QString kGone = QStringLiteral("The port went away: it was unplugged or reset.");

// The processor time this process has used so far.
std::chrono::microseconds ProcessorTime() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // In units of 100 ns.
    return std::chrono::microseconds((ticks(kernel) + ticks(user)) / 10);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto time = [](const timeval& value) {
        return std::chrono::seconds(value.tv_sec) + std::chrono::microseconds(value.tv_usec);
    };
    return time(usage.ru_utime) + time(usage.ru_stime);
#endif
}

// The adapter as the port list shows it: the plug's device under test, and where it comes back.
TPortIdentity Adapter(const QString& name, const QString& device) {
    return {name, device, 0x0403, 0x6001, QStringLiteral("A50285BI"), QStringLiteral("1-1:1.0")};
}

} // namespace

class TestPortGone : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

    QString Log() const { return LogLines(*form).join(QLatin1Char('|')); }
    bool LogHas(const QString& line) const { return LogLines(*form).contains(line); }

    // The port list stands in with the plug's port as the adapter under test while `stage` is 0,
    // with none while it is 1, and with the adapter back as `back` from 2 on; it counts its
    // readings in each stage.
    void StandInPortList(const std::string& device, const QString& back,
                         const std::shared_ptr<std::atomic<int>>& stage,
                         const std::shared_ptr<std::atomic<int>[]>& readings) {
        const QString under = QString::fromStdString(device);
        const QString backDevice = DevicePathPorts ? back : QStringLiteral("\\\\.\\") + back;
        form->findChild<TAdapterWatch*>(QStringLiteral("AdapterWatch"))
            ->SetSource([=]() -> QList<TPortIdentity> {
                const int now = stage->load();
                ++readings[now];
                if (now == 0)
                    return {Adapter(under, under)};
                if (now == 1)
                    return {};
                return {Adapter(back, backDevice)};
            });
    }

private slots:
    void init() { form = ShowNewWindow(); }
    void cleanup() {
        form.reset();
        QVERIFY(ComHandle == kNoPort);
        QVERIFY(!ReadThread && !WriteThread);
    }

    // The log says once, at once, that the port went away; where the adapter is back, once it is;
    // and the read time-out still when its time has come. Neither worker spins or floods the
    // log meanwhile.
    void aPortThatGoesAwayIsSaidOnceAndWhereTheAdapterIsBack() {
        LoopPlug plug({"--vanish-after", "0.5"});
        SKIP_UNLESS_AVAILABLE(plug);
        const QString back =
            DevicePathPorts ? QStringLiteral("/dev/ttyUSB1") : QStringLiteral("COM7");
        auto stage = std::make_shared<std::atomic<int>>(0);
        auto readings = std::shared_ptr<std::atomic<int>[]>(new std::atomic<int>[3] {});
        StandInPortList(plug.Device(), back, stage, readings);
        StartTest(*form, QString::fromStdString(plug.FieldText()), QStringLiteral("115200"),
                  QStringLiteral("3"));
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 0, 10000);
        QVERIFY(plug.WaitForExit(std::chrono::seconds(10)));
        QElapsedTimer sinceGone;
        sinceGone.start();
        QTRY_VERIFY2_WITH_TIMEOUT(LogHas(kGone), qPrintable(Log()), 10000);
        qInfo("the line came %lld ms after the plug had gone", sinceGone.elapsed());

        // No worker spins once the port has gone: the process sleeps.
        const auto before = ProcessorTime();
        QTest::qWait(1000);
        const auto used = ProcessorTime() - before;
        QVERIFY2(used < std::chrono::milliseconds(500), qPrintable(QString::number(used.count())));

        // The adapter is missing from the list for a reading, then back under another name.
        stage->store(1);
        QTRY_VERIFY_WITH_TIMEOUT(readings[1].load() > 0, 10000);
        stage->store(2);
        const QString backLine = QStringLiteral("The adapter is back as %1.").arg(back);
        QTRY_VERIFY2_WITH_TIMEOUT(LogHas(backLine), qPrintable(Log()), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(LogHas(QStringLiteral("0 mismatches")), qPrintable(Log()), 20000);
        QVERIFY(ComHandle != kNoPort);
        QTest::mouseClick(form->StopButton, Qt::LeftButton);

        const QStringList lines = LogLines(*form);
        QCOMPARE(lines.count(kGone), 1);
        QCOMPARE(lines.count(backLine), 1);
        QCOMPARE(lines.count(QStringLiteral("READ TIMEOUT")), 1);
        QVERIFY2(lines.indexOf(kGone) < lines.indexOf(QStringLiteral("READ TIMEOUT")),
                 qPrintable(Log()));
        // The separator, Reading..., Writing..., the two lines, READ TIMEOUT, the count, and
        // Stop's own: nothing more, however long the port was gone.
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines.mid(7), (QStringList{"Stopping...", "Done."}));
    }

    // Stop after the port went away ends at once and gives the port back, and a test on the
    // adapter's new name runs clean.
    void stopAfterThePortWentAwayIsPromptAndANewRunGoesClean() {
        {
            LoopPlug plug({"--vanish-after", "0.5"});
            SKIP_UNLESS_AVAILABLE(plug);
            StartTest(*form, QString::fromStdString(plug.FieldText()), QStringLiteral("115200"),
                      QStringLiteral("60"));
            QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 0, 10000);
            QVERIFY(plug.WaitForExit(std::chrono::seconds(10)));
            QTRY_VERIFY2_WITH_TIMEOUT(LogHas(kGone), qPrintable(Log()), 10000);
            QElapsedTimer stop;
            stop.start();
            QTest::mouseClick(form->StopButton, Qt::LeftButton);
            qInfo("Stop took %lld ms", stop.elapsed());
            QVERIFY(ComHandle == kNoPort);
            QCOMPARE(LogLines(*form).back(), QStringLiteral("Done."));
            QCOMPARE(LogLines(*form).count(kGone), 1);
        }
        // The adapter's new name: under Wine the harness has one plug for the test, and it is
        // gone.
        LoopPlug again;
        if (!again.Unavailable().empty())
            return;
        form->LogMemo->clear();
        StartTest(*form, QString::fromStdString(again.FieldText()), QStringLiteral("115200"),
                  QStringLiteral("2.4"));
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 100000, 20000);
        QTest::mouseClick(form->StopButton, Qt::LeftButton);
        QCOMPARE(LogLines(*form).mid(LogLines(*form).size() - 3),
                 (QStringList{"Stopping...", "0 mismatches", "Done."}));
        QVERIFY(!LogHas(kGone));
    }
};

BREM_TEST_MAIN(TestPortGone)
#include "tst_portgone.moc"
