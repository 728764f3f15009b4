// The window on Linux's own serial drivers, in the drivers stage's guest: a 16550 (/dev/ttyS1,
// 8250) and an FTDI adapter (/dev/ttyUSB0, ftdi_sio), each looped back by the host's echo.
// Driven by keys alone. The scenarios run in the order written: the first finds the 16550 at
// the rate it booted with, and the last unplugs the adapter.
#include "GuestTest.h"

#include <QElapsedTimer>

#include <memory>

namespace {

const QString kUart = QStringLiteral("/dev/ttyS1");
const QString kAdapter = QStringLiteral("/dev/ttyUSB0");

} // namespace

class TestRealPorts : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;
    std::unique_ptr<KeyDriver> keys;

    bool LatestHas(const QString& line) const { return LatestTest(*form).contains(line); }

private slots:
    void initTestCase() { QVERIFY2(!GuestOut().isEmpty(), "runs in the drivers stage's guest"); }

    void init() {
        form = ShowNewWindow();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        keys = std::make_unique<KeyDriver>(*form);
    }
    // The window gives the port back, and each far end drops what it still holds: the next
    // scenario starts with none of this one's echo on its way, as with a plug of its own.
    void cleanup() {
        keys.reset();
        form.reset();
        QVERIFY(AskHost(QStringLiteral("drop")));
    }

    // The serial core keeps the rate a 16550 cannot take: 9600 as it booted, then 115,200
    // after a test at that rate. Each is said as the port runs it.
    void theUartKeepsItsRateAsBooted() {
        QVERIFY(keys->Start(kUart, QStringLiteral("250000"), kGuestTimeout));
        QTRY_VERIFY_WITH_TIMEOUT(LogLines(*form).size() >= 4, 20000);
        keys->Stop();
        const QStringList lines = LatestTest(*form);
        qInfo("250000 on a fresh %s: %s", qPrintable(kUart), qPrintable(lines.join(" | ")));
        QCOMPARE(lines.value(1),
                 QStringLiteral("Baud rate 250000 not taken: the port runs at 9600 baud."));
    }
    void theUartLoopsClean() {
        CleanLoop(*form, *keys, kUart, QStringLiteral("115200"), 40000, "ttyS1");
    }
    void theUartKeepsTheRateOfTheLastTest() {
        QVERIFY(keys->Start(kUart, QStringLiteral("250000"), kGuestTimeout));
        QTRY_VERIFY_WITH_TIMEOUT(LogLines(*form).size() >= 4, 20000);
        keys->Stop();
        const QStringList lines = LatestTest(*form);
        qInfo("250000 after 115200 on %s: %s", qPrintable(kUart), qPrintable(lines.join(" | ")));
        QCOMPARE(lines.value(1),
                 QStringLiteral("Baud rate 250000 not taken: the port runs at 115200 baud."));
    }

    // The FTDI takes 921,600 baud, with no line about the rate.
    void theAdapterTakes921600AndLoopsClean() {
        CleanLoop(*form, *keys, kAdapter, QStringLiteral("921600"), 300000, "ttyUSB");
    }

    // A far end that sends back a 256-byte step at a time, slower than the adapter writes, still
    // holds much of the test when Stop comes: what has not come back is on its way, not lost,
    // and the echo's counts show that every byte written reached it.
    void aSlowFarEndIsNoLoss() {
        const EchoCounts before = SettledEcho("ttyUSB");
        QVERIFY(AskHost(QStringLiteral("pace")));
        QVERIFY(keys->Start(kAdapter, QStringLiteral("115200"), kGuestTimeout));
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) >= 23040, 30000);
        keys->Stop();
        QTRY_VERIFY_WITH_TIMEOUT(LogLines(*form).endsWith(QStringLiteral("Done.")), 10000);
        // What the far end took in, sent and still held once the port had closed.
        const EchoCounts after = SettledEcho("ttyUSB");
        QVERIFY(AskHost(QStringLiteral("pace")));
        const qint64 written = Count(form->BytesWrittenLabel);
        const qint64 read = Count(form->BytesReadLabel);
        const QStringList lines = LatestTest(*form);
        qInfo("a slow far end on %s: the tool wrote %lld and read %lld; the echo took in %lld, "
              "sent back %lld and held %lld once the port had closed. The log: %s",
              qPrintable(kAdapter), written, read, after.received - before.received,
              after.sent - before.sent, after.queued, qPrintable(lines.join(" | ")));
        QVERIFY(lines.contains(QStringLiteral("0 mismatches")));
        QCOMPARE(after.received - before.received, written);
        QVERIFY(after.queued > 0);
        QVERIFY(lines.filter(QStringLiteral("never came back")).isEmpty());
        QVERIFY(lines.contains(QStringLiteral("%1 bytes written were still on their way back when "
                                              "Stop closed the port.")
                                   .arg(written - read)));
    }

    // A break from the far end is one zero byte in the stream, and the driver counts it.
    void aBreakIsAZeroByteAndCounted() {
        QVERIFY(keys->Start(kUart, QStringLiteral("115200"), kGuestTimeout));
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) >= 5000, 30000);
        QVERIFY(AskHost(QStringLiteral("break")));
        QTRY_VERIFY_WITH_TIMEOUT(!MismatchLines(LatestTest(*form)).isEmpty(), 20000);
        QTest::qWait(500);
        keys->Stop();
        const QStringList lines = LatestTest(*form);
        qInfo("a break on %s (the echo held %lld once the port had closed): %s", qPrintable(kUart),
              SettledEcho("ttyS1").queued, qPrintable(lines.join(" | ")));
        const QStringList mismatches = MismatchLines(lines);
        const int expected = mismatches.first().right(2).toInt(nullptr, 16);
        QCOMPARE(mismatches,
                 ZeroByteMismatches(mismatches.first() == Mismatch(0, 1) ? 0 : expected));
        QVERIFY(lines.contains(QStringLiteral(
            "Line errors: 0 framing, 0 overrun, 0 parity, 1 break, 0 buffer overrun.")));
    }

    // Another program that holds the port is named, with its pid.
    void aHolderIsNamed() {
        QProcess holder;
        holder.setStandardInputFile(kUart);
        holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(holder.waitForStarted(10000));
        const QString fd0 = QStringLiteral("/proc/%1/fd/0").arg(holder.processId());
        QTRY_COMPARE_WITH_TIMEOUT(QFile::symLinkTarget(fd0), kUart, 10000);
        QVERIFY(keys->Start(kUart, QStringLiteral("115200"), kGuestTimeout));
        const QStringList lines = LatestTest(*form);
        qInfo("%s held by sleep: %s", qPrintable(kUart), qPrintable(lines.join(" | ")));
        QCOMPARE(lines.value(1), QStringLiteral("Failed to open /dev/ttyS1."));
        QCOMPARE(lines.value(2),
                 QStringLiteral("In use by another program: sleep (pid %1). Close it, "
                                "then press Start again.")
                     .arg(holder.processId()));
        holder.kill();
        holder.waitForFinished(10000);
    }

    // While a test runs, a program of a user who is not root cannot open the port; root can,
    // past the exclusive mode. Once the test is over, that user can.
    void aTestKeepsOtherUsersOut() {
        // setpriv rather than runuser: no PAM session (runuser once took over 20 s here).
        const QStringList open{"--reuid=brem", "--regid=brem", "--init-groups",     "--",
                               "sh",           "-c",           "exec 3<>/dev/ttyS1"};
        QVERIFY(keys->Start(kUart, QStringLiteral("115200"), kGuestTimeout));
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 0, 30000);
        const auto [userStatus, userSays] = Run(QStringLiteral("setpriv"), open);
        const auto [rootStatus, rootSays] = Run(QStringLiteral("sh"), {"-c", "exec 3<>/dev/ttyS1"});
        keys->Stop();
        const auto [afterStatus, afterSays] = Run(QStringLiteral("setpriv"), open);
        qInfo("during a test on %s: user brem: status %d, %s; root: status %d; after it, brem: "
              "status %d %s",
              qPrintable(kUart), userStatus, qPrintable(userSays.trimmed()), rootStatus,
              afterStatus, qPrintable(afterSays.trimmed()));
        QVERIFY(userStatus != 0);
        QVERIFY2(userSays.contains(QStringLiteral("busy")), qPrintable(userSays));
        QCOMPARE(rootStatus, 0);
        QCOMPARE(afterStatus, 0);
        QVERIFY(LatestTest(*form).contains(QStringLiteral("0 mismatches")));
    }

    // Down in the COM field opens its list: both ports, with what udev knows of the adapter.
    void theListShowsBothPortsAsUdevKnowsThem() {
        QVERIFY(keys->TabTo(form->BaudEdit));
        PressKey(Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form->PortEdit);
        PressKey(Qt::Key_Down);
        QAbstractItemView* list = keys->PortList();
        QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), 10000);
        QStringList shown;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            shown << list->model()->index(row, 0).data().toString();
        Screenshot(QStringLiteral("port-list.png"));
        const QString adapter = PortLabel(kAdapter, UdevProperty(kAdapter, "ID_MODEL"),
                                          UdevProperty(kAdapter, "ID_VENDOR"),
                                          UdevProperty(kAdapter, "ID_SERIAL_SHORT"));
        qInfo("the COM field's list: %s", qPrintable(shown.join(" | ")));
        QVERIFY2(shown.contains(adapter), qPrintable(adapter));
        // The maker, QEMU, is in the product's name already, and is not said twice.
        QVERIFY2(adapter.startsWith(QStringLiteral("/dev/ttyUSB0 — QEMU USB SERIAL (")),
                 qPrintable(adapter));
        QVERIFY(!shown.filter(QRegularExpression(QStringLiteral("^/dev/ttyS1( |$)"))).isEmpty());
        // Down to the adapter, and Return takes it.
        for (int i = 0; i < 10 && list->currentIndex().data().toString() != adapter; ++i)
            PressKey(Qt::Key_Down);
        PressKey(Qt::Key_Return);
        QCOMPARE(form->PortEdit->text(), kAdapter);
    }

    // The adapter pulled out during a test and plugged back: the log says so at once and where
    // it is now, Stop ends promptly, and a test under its new name is clean.
    void anAdapterThatGoesAndComesBack() {
        QVERIFY(keys->Start(kAdapter, QStringLiteral("921600"), kGuestTimeout));
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) >= 50000, 30000);
        const QString gone = QStringLiteral("The port went away: it was unplugged or reset.");
        const QString before = UdevAdapters();
        // From the request on: the host's round trip to QEMU's monitor is part of the figure.
        QElapsedTimer since;
        since.start();
        QVERIFY(AskHost(QStringLiteral("unplug")));
        QTRY_VERIFY_WITH_TIMEOUT(LatestHas(gone), 10000);
        qInfo("the port went away within %lld ms of asking for device_del", since.elapsed());
        QVERIFY(AskHost(QStringLiteral("plug")));
        QTRY_VERIFY_WITH_TIMEOUT(!UdevAdapters().isEmpty(), 20000);
        qInfo("udev knew of the adapter before the unplug: %s; after the plug: %s",
              qPrintable(before), qPrintable(UdevAdapters()));
        const QRegularExpression back(
            QStringLiteral("^The adapter is back as (/dev/ttyUSB\\d+)\\.$"));
        QTRY_VERIFY_WITH_TIMEOUT(!LatestTest(*form).filter(back).isEmpty(), 20000);
        const QString newName = back.match(LatestTest(*form).filter(back).first()).captured(1);
        Screenshot(QStringLiteral("unplugged.png"));
        since.restart();
        keys->Stop();
        const qint64 stopTook = since.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(LogLines(*form).endsWith(QStringLiteral("Done.")), 10000);
        const QStringList lines = LatestTest(*form);
        qInfo("unplugged and back on %s; Stop took %lld ms: %s", qPrintable(newName), stopTook,
              qPrintable(lines.join(" | ")));
        QCOMPARE(lines.count(gone), 1);
        QCOMPARE(lines.filter(back).size(), 1);
        QVERIFY(stopTook < 1000);
        QVERIFY(newName != kAdapter);
        // A newly plugged adapter starts in the terminal's cooked mode, echo on: what the far
        // end still held from the test before the unplug would go straight back out at the
        // first open, before the line is set raw, and count as this test's. Drop it first.
        QVERIFY(AskHost(QStringLiteral("drop")));
        QCOMPARE(Run(QStringLiteral("stty"), {"-F", newName, "raw", "-echo"}).first, 0);
        QVERIFY(AskHost(QStringLiteral("drop")));
        CleanLoop(*form, *keys, newName, QStringLiteral("921600"), 300000, "ttyUSB");
    }
};

BREM_TEST_MAIN(TestRealPorts)
#include "tst_realports.moc"
