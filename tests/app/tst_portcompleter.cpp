// The COM field's offers: the ports there are, as completions of the field.
#include "AppTest.h"
#include "ComThreads.h"
#include "LoopPlug.h"
#include "PortCompleter.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QTemporaryDir>

class TestPortCompleter : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;
    QTemporaryDir ports;
    // The two virtual ports, linked under the test's directory as the system would list them.
    std::unique_ptr<LoopPlug> plugA, plugB;

    TPortCompleter& Offers() { return *form->findChild<TPortCompleter*>("PortCompleter"); }
    QAbstractItemView& List() { return *Offers().Completer()->popup(); }

    QStringList Shown() {
        QStringList shown;
        const QAbstractItemModel* model = List().model();
        for (int row = 0; row < model->rowCount(); ++row)
            shown << model->index(row, 0).data().toString();
        return shown;
    }

    // Gives the focus to the COM field as a user does: Tab from the field before it.
    void TabIntoPortField() {
        form->TimeoutEdit->setFocus();
        QTest::keyClick(form->TimeoutEdit, Qt::Key_Backtab);
        QTest::keyClick(form->BaudEdit, Qt::Key_Backtab);
    }

private slots:
    void initTestCase() {
        plugA = std::make_unique<LoopPlug>(
            std::vector<std::string>{"--link", ports.filePath("portA").toStdString()});
        plugB = std::make_unique<LoopPlug>(
            std::vector<std::string>{"--link", ports.filePath("portB").toStdString()});
    }

    void init() {
        form = ShowNewWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        Offers().SetSource([this] {
            QList<TPortOffer> offers;
            for (const QString& name : QDir(ports.path()).entryList(QDir::System | QDir::Files)) {
                const QString path = ports.filePath(name);
                offers.append({path, PortLabel(path, "Virtual loop-back", "", name.toUpper())});
            }
            return offers;
        });
    }
    void cleanup() { form.reset(); }

    void theWindowOpensWithoutTheList() {
        QVERIFY(form->PortEdit->hasFocus());
        QVERIFY(!List().isVisible());
        QCOMPARE(form->PortEdit->text(), QStringLiteral("5"));
        QVERIFY(form->PortEdit->toolTip().contains("COM number"));
    }

    void focusListsThePortsAndTakingOneFillsTheFieldWithItsPath() {
        TabIntoPortField();
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(Shown(), (QStringList{ports.filePath("portA") + " — Virtual loop-back (PORTA)",
                                       ports.filePath("portB") + " — Virtual loop-back (PORTB)"}));
        // Wide enough to show the longest line whole.
        QVERIFY(List().width() >= List().sizeHintForColumn(0));
        QTest::keyClick(&List(), Qt::Key_Down);
        QTest::keyClick(&List(), Qt::Key_Down);
        QTest::keyClick(&List(), Qt::Key_Return);
        QCOMPARE(form->PortEdit->text(), ports.filePath("portB"));
        QVERIFY(!List().isVisible());

        // The port taken is one the tool opens and tests.
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        QVERIFY(ComHandle != INVALID_HANDLE_VALUE);
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 0, 10000);
        form->StopButtonClick();
        QVERIFY(LogLines(*form).contains("0 mismatches"));
    }

    void typingListsThePortsThatContainTheText() {
        form->PortEdit->clear();
        QTest::keyClicks(form->PortEdit, "TA");
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(Shown().size(), 1);
        QVERIFY(Shown().front().startsWith(ports.filePath("portA")));
        QTest::keyClick(&List(), Qt::Key_Escape);
        QVERIFY(!List().isVisible());
        QTest::keyClicks(form->PortEdit, "x");
        QVERIFY(!List().isVisible());
    }

    void downReadsTheListAfresh() {
        QTest::keyClick(form->PortEdit, Qt::Key_Down);
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(Shown().size(), 2);
        QTest::keyClick(&List(), Qt::Key_Escape);
        // An adapter plugged in a moment ago.
        LoopPlug plugC({"--link", ports.filePath("portC").toStdString()});
        QTest::keyClick(form->PortEdit, Qt::Key_Down);
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(Shown().size(), 3);
        QCOMPARE(form->PortEdit->text(), QStringLiteral("5"));
    }

    void labelsSayWhatTheSystemKnows_data() {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("label");
        QTest::newRow("all") << QStringList{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI"}
                             << "/dev/ttyUSB0 — FT232R USB UART, FTDI (A50285BI)";
        QTest::newRow("maker in the description")
            << QStringList{"/dev/ttyACM0", "Arduino Uno", "Arduino (www.arduino.cc)", ""}
            << "/dev/ttyACM0 — Arduino Uno, Arduino (www.arduino.cc)";
        QTest::newRow("maker repeated") << QStringList{"/dev/ttyUSB1", "FTDI FT232R", "ftdi", "X1"}
                                        << "/dev/ttyUSB1 — FTDI FT232R (X1)";
        QTest::newRow("serial number only") << QStringList{"COM3", "", "", "77"} << "COM3 — (77)";
        QTest::newRow("nothing known") << QStringList{"/dev/ttyS0", "", "", ""} << "/dev/ttyS0";
    }
    void labelsSayWhatTheSystemKnows() {
        QFETCH(QStringList, parts);
        QFETCH(QString, label);
        QCOMPARE(PortLabel(parts[0], parts[1], parts[2], parts[3]), label);
    }
};

BREM_TEST_MAIN(TestPortCompleter)
#include "tst_portcompleter.moc"
