// A run from Start's use case to Stop's, without the window, on a plug: what the end learns of
// the bytes, and the line it gives the log.
#include "AppTest.h"
#include "LoopPlug.h"
#include "PortOpening.h"
#include "RunState.h"

#include <QRegularExpression>

class TestRunState : public QObject {
    Q_OBJECT

private slots:
    // The end names what the line did with the bytes: nothing to say of a plug that echoes them
    // all, the bytes lost where it drops a block, and where it echoes slower than the tool writes,
    // the bytes still on their way once the drain has run out of time.
    void theEndAccountsForEveryByte_data() {
        QTest::addColumn<QStringList>("plugOptions");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("known");
        // Past the first dropped block, or past what the slow plug's queues hold.
        QTest::addColumn<qint64>("readBeforeStop");
        QTest::newRow("an honest line") << QStringList{} << QString() << true << qint64(70000);
        QTest::newRow("a block dropped")
            << QStringList{"--drop-block", "256/65536"} << "^%1 bytes written never came back\\.$"
            << true << qint64(70000);
        QTest::newRow("a line slower than the writer")
            << QStringList{"--baud", "9600"}
            << "^%1 bytes written were still on their way back when Stop closed the port\\.$"
            << false << qint64(2000);
    }
    void theEndAccountsForEveryByte() {
        QFETCH(QStringList, plugOptions);
        QFETCH(QString, line);
        QFETCH(bool, known);
        QFETCH(qint64, readBeforeStop);
        std::vector<std::string> options;
        for (const QString& option : plugOptions)
            options.push_back(option.toStdString());
        LoopPlug plug(options);
        SKIP_UNLESS_AVAILABLE(plug);
        const TRunSettings settings = ReadRunSettings(plug.FieldText(), "9600", "60", ".");
        TPortOpening opening;
        const TRunPort opened = OpenRunPort(settings, opening);
        QVERIFY(opened.Failure.empty());
        StartRun(settings, opened);
        QTRY_VERIFY_WITH_TIMEOUT(ReadThread->Total() > readBeforeStop, 30000);
        const TRunEnd end = StopRun();
        QCOMPARE(ComHandle.load(), INVALID_HANDLE_VALUE);
        QCOMPARE(end.Reader.Mismatches, 0);
        const QString said = QString::fromStdString(TotalsLine(end));
        if (line.isEmpty()) {
            QCOMPARE(said, QString());
        } else {
            QVERIFY2(end.Written > end.Read, qPrintable(said));
            QVERIFY2(QRegularExpression(line.arg(end.Written - end.Read)).match(said).hasMatch(),
                     qPrintable(said));
        }
        QCOMPARE(end.Lost().has_value(), known);
        if (known)
            QCOMPARE(*end.Lost() + end.Read, end.Written);
    }
};

BREM_TEST_MAIN(TestRunState)
#include "tst_runstate.moc"
