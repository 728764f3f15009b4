// Start while the port's open is slow to answer (its look for other holders goes through a
// process with 100 descriptor tables): the window handles clicks meanwhile, and Stop, Esc or
// closing the window give the open up, leaving no test running and the port free.
#include "AppTest.h"
#include "ManyTables.h"
#include "RunState.h"

#include <QPushButton>

#include <cstdlib>
#include <memory>

class TestPortOpening : public QObject {
    Q_OBJECT

    std::unique_ptr<ManyTables> tables;
    std::unique_ptr<TMainForm> form;
    int master = -1;
    QString device;

    // Clicks Start and, once `after` has passed within Start, does `during`; gives whether
    // `during` ran before Start returned.
    bool StartAndMeanwhile(int afterMs, const std::function<void()>& during) {
        bool returned = false;
        bool ranWithin = false;
        QTimer::singleShot(afterMs, form.get(), [&] {
            ranWithin = !returned;
            during();
        });
        StartTest(*form, device, QStringLiteral("19200"), QStringLiteral("2.4"));
        returned = true;
        return ranWithin;
    }

private slots:
    void initTestCase() {
        // Nobody's, where the test may switch to nobody: any user may make a look this slow.
        tables = std::make_unique<ManyTables>(geteuid() == 0 ? 65534 : static_cast<uid_t>(-1));
        if (!tables->Made())
            QSKIP("no process with 100 tables of 20,000 descriptors could be made here (a user "
                  "limit, "
                  "or a sanitizer that lets no forked child start threads)");
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        device = QString::fromLocal8Bit(ptsname(master));
    }
    void cleanupTestCase() {
        tables.reset();
        if (master >= 0)
            close(master);
    }
    void init() {
        form = ShowNewWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    void cleanup() {
        if (form && ComHandle != INVALID_HANDLE_VALUE)
            form->StopButtonClick();
        form.reset();
    }

    void aClickIsHandledWhileTheLookRuns() {
        int clicks = 0;
        const auto start = std::chrono::steady_clock::now();
        QVERIFY(StartAndMeanwhile(200, [&] {
            QTest::mouseClick(form->StartButton, Qt::LeftButton);
            ++clicks;
        }));
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(10));
        QCOMPARE(clicks, 1);
        QVERIFY(ComHandle != INVALID_HANDLE_VALUE);
        QTRY_VERIFY_WITH_TIMEOUT(LogLines(*form).contains(QStringLiteral("Reading...")), 10000);
        const QString note = QStringLiteral("(pid %1) had more to look through").arg(tables->Pid());
        QVERIFY2(form->LogMemo->toPlainText().contains(note),
                 qPrintable(form->LogMemo->toPlainText()));
    }

    void stopEscOrClosingGivesTheOpenUp_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Stop") << QStringLiteral("Stop");
        QTest::newRow("Esc") << QStringLiteral("Esc");
        QTest::newRow("closing the window") << QStringLiteral("close");
    }
    void stopEscOrClosingGivesTheOpenUp() {
        QFETCH(QString, how);
        QVERIFY(StartAndMeanwhile(200, [&] {
            if (how == QLatin1String("Stop"))
                QTest::mouseClick(form->StopButton, Qt::LeftButton);
            else if (how == QLatin1String("Esc"))
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            else
                form->close();
        }));
        QCOMPARE(ComHandle.load(), INVALID_HANDLE_VALUE);
        QCOMPARE(LogLines(*form).last(),
                 QStringLiteral("Start cancelled before %1 opened.").arg(device));
        QCOMPARE(form->isVisible(), how != QLatin1String("close"));
        // The open given up closes the port once it has it: another open then gets it.
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                const PortHandle port = OpenComDevice(device.toStdString(), 19200, 100);
                CloseComPort(port);
                return port != INVALID_HANDLE_VALUE;
            }(),
            15000);
        QVERIFY(!LogLines(*form).contains(QStringLiteral("Reading...")));
    }
};

BREM_TEST_MAIN(TestPortOpening)
#include "tst_portopening.moc"
