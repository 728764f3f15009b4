// What Start makes of the fields: a rate the port did not take, a field that is no number or
// out of range, and a port that will not open, each said in its own words.
#include "LoopPlug.h"
#include "LoopbackTest.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>

class TestStartFields : public LoopbackTest {
    Q_OBJECT

private slots:
    // Each test and each data row gets a fresh window, so the log starts empty; the checks of the
    // log's size and first lines below rely on that.
    void init() { OpenWindow(); }
    void cleanup() { CloseWindow(); }

    // A line cannot run at 0 baud or below; the test runs all the same, at the speed the port
    // keeps, and says so.
    void aRateThePortDidNotTakeIsSaid_data() {
        // The rate as typed in the baud field.
        QTest::addColumn<QString>("baud");
        // The rate as the log line reports it: 0xEE6B2800 is 4000000000, which wraps to 4000000000
        // - 4294967296 = -294967296 when held as a signed 32-bit number.
        QTest::addColumn<QString>("asked");
        QTest::newRow("zero") << "0"
                              << "0";
        QTest::newRow("negative") << "-1"
                                  << "-1";
        QTest::newRow("beyond 32 bits signed") << "0xEE6B2800"
                                               << "-294967296";
    }
    void aRateThePortDidNotTakeIsSaid() {
        QFETCH(QString, baud);
        QFETCH(QString, asked);
        LoopPlug plug;
        SKIP_UNLESS_AVAILABLE(plug);
        // The port, a 2.4 second read time-out and the rejected rate.
        StartWith(plug.FieldText(), QStringLiteral("2.4"), baud);
        // A rate the port did not take still leaves the port open: the run goes on.
        QVERIFY(ComHandle != INVALID_HANDLE_VALUE);
        const QRegularExpression line(QStringLiteral("^Baud rate %1 not taken: the port runs at "
                                                     "[1-9][0-9]* baud\\.$")
                                          .arg(asked));
        QVERIFY2(line.match(LogLines(*form).value(1)).hasMatch(),
                 qPrintable(LogLines(*form).join(QLatin1Char('|'))));
        // Bytes still arrive at the rate the port kept, and the run ends with no mismatches.
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 1000, 10000);
        Stop();
        QVERIFY(LogHas(QStringLiteral("0 mismatches")));
    }

    void aBadFieldShowsItsErrorAndChangesNothing_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QString>("message");
        QTest::newRow("port not a number") << "abc"
                                           << "19200"
                                           << "2.4"
                                           << "'abc' is not a valid integer value.";
        // A trailing blank is refused, though a leading one is accepted when the port is opened
        // (see " 12" below).
        QTest::newRow("port with a trailing blank") << "5 "
                                                    << "19200"
                                                    << "2.4"
                                                    << "'5 ' is not a valid integer value.";
        // A sign before $ is refused, though "$c" alone reads as 12 below.
        QTest::newRow("hexadecimal with a sign") << "-$C"
                                                 << "19200"
                                                 << "2.4"
                                                 << "'-$C' is not a valid integer value.";
        QTest::newRow("empty baud") << "5"
                                    << ""
                                    << "2.4"
                                    << "'' is not a valid integer value.";
        // All three fields are bad, yet only the port's error is shown.
        QTest::newRow("the first bad field only") << "x"
                                                  << "y"
                                                  << "z"
                                                  << "'x' is not a valid integer value.";
        QTest::newRow("comma where the locale has a full stop")
            << "5"
            << "19200"
            << "2,4"
            << "'2,4' is not a valid floating point value.";
    }
    void aBadFieldShowsItsErrorAndChangesNothing() {
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(QString, timeout);
        QFETCH(QString, message);
        // A marker value: if it is unchanged after the refused Start, the refused Start did not
        // set the read time-out.
        ReadTimeoutTicks = 12345;
        form->PortEdit->setText(port);
        form->BaudEdit->setText(baud);
        form->TimeoutEdit->setText(timeout);
        SeenBox box;
        // The next message box fills box with its icon and text, so the test can check what was
        // shown.
        AnswerNextMessageBox(&box);
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.text, message);
        // A refused field writes nothing to the log, not even the separator, and opens no port.
        QVERIFY(form->LogMemo->toPlainText().isEmpty());
        QCOMPARE(ReadTimeoutTicks.load(), 12345);
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
    }

    void aTimeoutOutOfRangeIsRefused() {
        SeenBox box;
        AnswerNextMessageBox(&box);
        // Port 5 is never tried: the time-out is refused first, so the log stays empty.
        StartWith("5", QStringLiteral("1e300"));
        // The bounds equal the signed 32-bit limits divided by ten, -2147483648 and 2147483647
        // tenths of a second.
        QCOMPARE(box.text,
                 QStringLiteral("'1e300' is out of range for a read time-out: it must lie "
                                "between -214748364.8 and 214748364.7 seconds."));
        QVERIFY(form->LogMemo->toPlainText().isEmpty());
    }

    void aPortThatWillNotOpenIsLogged_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("line");
        QTest::newRow("decimal") << "250"
                                 << "Failed to open COM250.";
        QTest::newRow("leading blank") << " 12"
                                       << "Failed to open COM12.";
        // "$c", "x0C", "X0c", "0x0C" and "0XC" are each read as hexadecimal 12.
        QTest::newRow("$") << "$c"
                           << "Failed to open COM12.";
        QTest::newRow("x") << "x0C"
                           << "Failed to open COM12.";
        QTest::newRow("X") << "X0c"
                           << "Failed to open COM12.";
        QTest::newRow("0x") << "0x0C"
                            << "Failed to open COM12.";
        QTest::newRow("0X") << "0XC"
                            << "Failed to open COM12.";
        // Zero and negative numbers pass the field check and fail only when the port is opened.
        QTest::newRow("zero") << "0"
                              << "Failed to open COM0.";
        QTest::newRow("negative") << "-1"
                                  << "Failed to open COM-1.";
        // Windows names every port by its number: a path is no number (see the next test).
        if (!DevicePathPorts)
            return;
        // Device paths are taken as typed rather than as numbers.
        QTest::newRow("device path") << "/dev/no-such-port"
                                     << "Failed to open /dev/no-such-port.";
        // Line breaks are escaped, so a typed name cannot add a line of its own to the log, such
        // as a false Done.
        QTest::newRow("device path with line breaks") << "/dev/x\nDone.\r\n"
                                                      << "Failed to open /dev/x\\nDone.\\r\\n.";
        QTest::newRow("device path with other control characters")
            << QStringLiteral("/dev/x\t\x1b[2J\u2029\u0085y")
            << "Failed to open /dev/x\\t\\x1b[2J\\u2029\\x85y.";
        // A right-to-left override would show the rest of the line, and the full stop, reversed.
        QTest::newRow("device path with format characters")
            << QStringLiteral("/dev/x\u202e.tsoL \u2066y\u200b\U000E0041")
            << "Failed to open /dev/x\\u202e.tsoL \\u2066y\\u200b\\U000e0041.";
    }
    void aPortThatWillNotOpenIsLogged() {
        QFETCH(QString, port);
        QFETCH(QString, line);
        form->PortEdit->setText(port);
        // Start twice: a failed Start must leave the window ready to try again, and the second try
        // must log the same three lines as the first.
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        // Each failure line is followed by one that says why, with the path escaped as typed.
        const QStringList lines = LogLines(*form);
        // Each try logs three lines: the empty separator, the failure and the reason.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.mid(0, 2), (QStringList{"", line}));
        QCOMPARE(lines.mid(3), lines.mid(0, 3));
        // The reason as each system words it: Windows tells only its error code.
        const QString noDevice =
            DevicePathPorts ? QStringLiteral("No such device: ") : QStringLiteral("Not found: ");
        // The reason's start differs by system.
        QVERIFY2(lines[2].startsWith(noDevice), qPrintable(lines[2]));
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
    }
};

BREM_TEST_MAIN(TestStartFields)
#include "tst_startfields.moc"
