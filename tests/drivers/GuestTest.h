// What the window's scenarios in the drivers stage's guest share: the host's echo counts and
// requests through the shared folder (tests/harness/qemu-guest.sh), and the window driven by
// keys alone, as a technician drives it.
#pragma once

#include "AppTest.h"
#include "PortCompleter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTest>

// The read time-out of every test: generous, as a technician sets it for an emulated line.
inline const QString kGuestTimeout = QStringLiteral("5");

// The shared folder that the harness reads and writes.
inline QString GuestOut() {
    return qEnvironmentVariable("BREM_GUEST_OUT");
}

// What the host's echo of one port has taken in from the guest and sent back, so far.
struct EchoCounts {
    qint64 received = -1;
    qint64 sent = -1;
    int breaks = 0;
    // What a slow far end holds, not yet sent back, and what it dropped when it turned fast.
    qint64 queued = 0;
    qint64 dropped = 0;

    bool operator==(const EchoCounts&) const = default;
};

// The echo's running totals, from the file it keeps for "ttyS1" or "ttyUSB".
inline EchoCounts ReadEcho(const QString& port) {
    QFile file(GuestOut() + QStringLiteral("/echo-") + port);
    if (!file.open(QIODevice::ReadOnly))
        return {0, 0, 0, 0, 0};
    static const QRegularExpression line(
        QStringLiteral("^received (\\d+) sent (\\d+) breaks (\\d+) queued (\\d+) dropped (\\d+)"));
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(file.readAll()));
    if (!match.hasMatch())
        return {};
    return {match.captured(1).toLongLong(), match.captured(2).toLongLong(),
            match.captured(3).toInt(), match.captured(4).toLongLong(),
            match.captured(5).toLongLong()};
}

// The echo's totals once they have stayed the same for a second (or after 30 s, as they are).
inline EchoCounts SettledEcho(const QString& port) {
    const QDeadlineTimer limit(30000);
    EchoCounts last = ReadEcho(port);
    QDeadlineTimer still(1000);
    while (!still.hasExpired() && !limit.hasExpired()) {
        QTest::qWait(100);
        if (const EchoCounts now = ReadEcho(port); !(now == last)) {
            last = now;
            still.setRemainingTime(1000);
        }
    }
    return last;
}

// Asks the host for `word` ("break", "pace", "unplug", "plug") and waits until it is done.
inline bool AskHost(const QString& word) {
    const QString reply = GuestOut() + QStringLiteral("/reply");
    QFile::remove(reply);
    QSaveFile request(GuestOut() + QStringLiteral("/request"));
    if (!request.open(QIODevice::WriteOnly) || request.write(word.toLatin1()) < 0 ||
        !request.commit())
        return false;
    return QTest::qWaitFor(
        [&] {
            QFile file(reply);
            return file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == word.toLatin1();
        },
        30000);
}

// The lines of the latest test: from its empty line on.
inline QStringList LatestTest(const TMainForm& form) {
    const QStringList lines = LogLines(form);
    return lines.mid(static_cast<int>(lines.lastIndexOf(QString())));
}

// The window driven by keys, pressed as at the keyboard (WindowDriver.h's PressKey): Tab moves
// between the fields, Down opens the COM field's list, typing replaces a field's text, Space on
// Start starts a test and Esc stops it.
class KeyDriver {
public:
    explicit KeyDriver(TMainForm& form) : form_(form) {}

    QAbstractItemView* PortList() const {
        return form_.findChild<TPortCompleter*>(QStringLiteral("PortCompleter"))
            ->Completer()
            ->popup();
    }

    // Tabs until `widget` has the focus. The list, which typing opens, takes Tab for itself:
    // Esc closes it first (and is the window's Stop too, which does nothing between tests).
    bool TabTo(QWidget* widget) {
        for (int i = 0; i < 12 && QApplication::focusWidget() != widget; ++i) {
            if (PortList()->isVisible())
                PressKey(Qt::Key_Escape);
            PressKey(Qt::Key_Tab);
        }
        return QApplication::focusWidget() == widget;
    }

    // Tabs to `field`, selects all it holds and types `text` over it.
    bool Type(QLineEdit* field, const QString& text) {
        if (!TabTo(field))
            return false;
        PressKey(Qt::Key_A, Qt::ControlModifier);
        TypeText(text);
        return field->text() == text;
    }

    bool Start(const QString& port, const QString& baud, const QString& timeout) {
        if (!Type(form_.PortEdit, port) || !Type(form_.BaudEdit, baud) ||
            !Type(form_.TimeoutEdit, timeout) || !TabTo(form_.StartButton))
            return false;
        PressKey(Qt::Key_Space);
        return true;
    }

    void Stop() { PressKey(Qt::Key_Escape); }

private:
    TMainForm& form_;
};

inline QString Mismatch(int received, int expected) {
    return QStringLiteral("Mismatch, %1 <> %2")
        .arg(QString::asprintf("%02X", received & 0xFF),
             QString::asprintf("%02X", expected & 0xFF));
}

// The mismatch lines of a zero byte that came in where `expected` was due: the check goes on
// from the byte received.
inline QStringList ZeroByteMismatches(int expected) {
    QStringList lines;
    if (expected != 0)
        lines << Mismatch(0, expected);
    if (expected != 1)
        lines << Mismatch(expected, 1);
    return lines;
}

inline QStringList MismatchLines(const QStringList& lines) {
    return lines.filter(QRegularExpression(QStringLiteral("^Mismatch, ")));
}

// Runs `program` and gives its exit status (-1 if it did not end within 60 s) and its output.
// The window's thread goes on handling its events meanwhile, as it does beside any other
// program: blocked, it once left a program that ran during a test unfinished after 20 s in a
// busy guest, though that program had long said what it had to.
inline std::pair<int, QString> Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        process.waitForFinished(5000);
        return {-1, QString::fromLocal8Bit(process.readAll())};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

// What udev's database says of a device: its property `key`, with udev's underscores as spaces.
inline QString UdevProperty(const QString& device, const QString& key) {
    const QString all =
        Run(QStringLiteral("udevadm"), {"info", "-q", "property", "-n", device}).second;
    const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(key),
                                  QRegularExpression::MultilineOption);
    return line.match(all).captured(1).replace(QLatin1Char('_'), QLatin1Char(' '));
}

// What udev knows of each USB adapter there is: device, ids, serial number and USB path.
inline QString UdevAdapters() {
    QStringList adapters;
    for (const QString& name : QDir(QStringLiteral("/dev")).entryList({"ttyUSB*"}, QDir::System)) {
        const QString device = QStringLiteral("/dev/") + name;
        adapters << QStringLiteral("%1 %2:%3 (%4) at %5")
                        .arg(device, UdevProperty(device, "ID_VENDOR_ID"),
                             UdevProperty(device, "ID_MODEL_ID"),
                             UdevProperty(device, "ID_SERIAL_SHORT"),
                             UdevProperty(device, "ID_PATH"));
    }
    return adapters.join(QStringLiteral(", "));
}

// Takes a screenshot of the guest's whole screen into the shared folder as `name`.
inline void Screenshot(const QString& name) {
    QTest::qWait(300);
    const auto [status, output] =
        Run(QStringLiteral("import"), {"-window", "root", GuestOut() + "/" + name});
    if (status != 0)
        qWarning("no screenshot %s: %s", qPrintable(name), qPrintable(output));
}

// A test on `port` at `baud` by keys, until `bytes` have come back; then Stop by Esc.
// Checks that it was clean, and that the tool's totals are the echo's ("ttyS1", "ttyUSB").
inline void CleanLoop(TMainForm& form, KeyDriver& keys, const QString& port, const QString& baud,
                      qint64 bytes, const QString& echo) {
    const EchoCounts before = SettledEcho(echo);
    QVERIFY(keys.Start(port, baud, kGuestTimeout));
    QTRY_VERIFY_WITH_TIMEOUT(Count(form.BytesReadLabel) >= bytes, 60000);
    keys.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(LogLines(form).endsWith(QStringLiteral("Done.")), 10000);
    const EchoCounts after = SettledEcho(echo);
    const qint64 written = Count(form.BytesWrittenLabel);
    const qint64 read = Count(form.BytesReadLabel);
    const qint64 echoIn = after.received - before.received;
    const qint64 echoOut = after.sent - before.sent;
    const QStringList lines = LatestTest(form);
    qInfo("%s at %s baud: the tool wrote %lld and read %lld; the echo took in %lld, sent back "
          "%lld and held %lld once the port had closed. The log: %s",
          qPrintable(port), qPrintable(baud), written, read, echoIn, echoOut, after.queued,
          qPrintable(lines.join(QStringLiteral(" | "))));
    QVERIFY(lines.contains(QStringLiteral("0 mismatches")));
    QVERIFY(!lines.contains(QStringLiteral("READ TIMEOUT")));
    QVERIFY(lines.filter(QStringLiteral(" baud.")).isEmpty());
    // Every byte written reached the far end: none was lost on the way out.
    QCOMPARE(echoIn, written);
    // The tool read no byte the far end did not send, and no extra one.
    QVERIFY(read <= echoOut);
    QVERIFY(read <= written);
    // What it did not read, the far end still held or had on its way: that is no loss, and
    // the tool says so in the one line that fits, with the very count.
    QVERIFY(lines.filter(QStringLiteral("never came back")).isEmpty());
    if (read < written) {
        QVERIFY(lines.contains(QStringLiteral("%1 bytes written were still on their way back "
                                              "when Stop closed the port.")
                                   .arg(written - read)));
        QCOMPARE(lines.size(), 7);
    } else {
        QCOMPARE(lines.size(), 6);
    }
}
