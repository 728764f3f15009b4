// Where the user's decimal separator is a comma, the time-out is read with it.
// Runs with LC_ALL set to a German locale.
#include "AppTest.h"
#include "ComThreads.h"
#include "LoopPlug.h"
#include "MainUnit.h"

#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestDecimalComma : public QObject {
    Q_OBJECT

private slots:
    void theTimeoutTakesTheLocalesSeparator() {
        // The rest proves nothing unless the system locale's decimal separator is a comma.
        QCOMPARE(QLocale::system().decimalPoint(), QStringLiteral(","));
        TMainForm form;
        form.show();
        SeenBox box;
        // The time-out field's own "2.4" is no number with a decimal comma, so Start reports it in
        // a message box that `box` records.
        AnswerNextMessageBox(&box);
        QTest::mouseClick(form.StartButton, Qt::LeftButton);
        QCOMPARE(box.text, QStringLiteral("'2.4' is not a valid floating point value."));

        LoopPlug plug;

        SKIP_UNLESS_AVAILABLE(plug);
        form.PortEdit->setText(QString::fromStdString(plug.FieldText()));
        // Read with the comma, "2,4" is 2.4, which the tool keeps as 24 ticks.
        form.TimeoutEdit->setText(QStringLiteral("2,4"));
        QTest::mouseClick(form.StartButton, Qt::LeftButton);
        QCOMPARE(ReadTimeoutTicks.load(), 24);
        QVERIFY(ComHandle != INVALID_HANDLE_VALUE);
        // Stop closes the opened port, and the log's last line is "Done.".
        QTest::mouseClick(form.StopButton, Qt::LeftButton);
        QVERIFY(form.LogMemo->toPlainText().endsWith(QStringLiteral("Done.\n")));
    }
};

BREM_TEST_MAIN(TestDecimalComma)
#include "tst_decimalcomma.moc"
