// The COM field's offers: the ports there are, as completions of the field, typed for as a user
// types (PressKey, TypeText).
#include "AppTest.h"
#include "ComThreads.h"
#include "LoopPlug.h"
#include "PortCompleter.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

const char* const kLinkedPortsOnly = "the plug's ports linked in a folder are Linux's";

} // namespace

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

    // The ports linked in the test's directory, read afresh at each call.
    QList<TPortOffer> LinkedPorts() {
        QList<TPortOffer> offers;
        for (const QString& name : QDir(ports.path()).entryList(QDir::System | QDir::Files)) {
            const QString path = ports.filePath(name);
            offers.append({path, PortLabel(path, "Virtual loop-back", "", name.toUpper())});
        }
        return offers;
    }

private slots:
    void initTestCase() {
        // Linux's list of ports reads links like these; a Windows program cannot start the plug.
        if (!DevicePathPorts)
            return;
        plugA = std::make_unique<LoopPlug>(
            std::vector<std::string>{"--link", ports.filePath("portA").toStdString()});
        plugB = std::make_unique<LoopPlug>(
            std::vector<std::string>{"--link", ports.filePath("portB").toStdString()});
    }

    void init() {
        form = ShowNewWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        Offers().SetSource([this] { return LinkedPorts(); });
    }
    void cleanup() { form.reset(); }

    void theWindowOpensWithoutTheList() {
        QVERIFY(form->PortEdit->hasFocus());
        QVERIFY(!List().isVisible());
        QCOMPARE(form->PortEdit->text(), QStringLiteral("5"));
        QVERIFY(form->PortEdit->toolTip().contains("COM number"));
    }

    void downListsThePortsAndTakingOneFillsTheFieldWithItsPath() {
        if (!DevicePathPorts)
            QSKIP(kLinkedPortsOnly);
        PressKey(Qt::Key_Down);
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(Shown(), (QStringList{ports.filePath("portA") + " — Virtual loop-back (PORTA)",
                                       ports.filePath("portB") + " — Virtual loop-back (PORTB)"}));
        // In the window's own font, which a scaled screen makes larger than the application's,
        // and wide enough to show the longest line whole.
        QCOMPARE(List().font(), form->PortEdit->font());
        QVERIFY(List().width() >= List().sizeHintForColumn(0));
        PressKey(Qt::Key_Down);
        PressKey(Qt::Key_Down);
        PressKey(Qt::Key_Return);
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
        if (!DevicePathPorts)
            QSKIP(kLinkedPortsOnly);
        PressKey(Qt::Key_Backspace);
        TypeText("TA");
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(Shown().size(), 1);
        QVERIFY(Shown().front().startsWith(ports.filePath("portA")));
        PressKey(Qt::Key_Escape);
        QVERIFY(!List().isVisible());
        TypeText("x");
        QVERIFY(!List().isVisible());
        QCOMPARE(form->PortEdit->text(), QStringLiteral("TAx"));
    }

    void downReadsTheListAfresh() {
        if (!DevicePathPorts)
            QSKIP(kLinkedPortsOnly);
        PressKey(Qt::Key_Down);
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(Shown().size(), 2);
        PressKey(Qt::Key_Escape);
        // An adapter plugged in a moment ago.
        LoopPlug plugC({"--link", ports.filePath("portC").toStdString()});
        PressKey(Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(Shown().size(), 3);
        QCOMPARE(form->PortEdit->text(), QStringLiteral("5"));
    }

    // The window as it comes offers the ports the system lists, each as the field takes it: a
    // device there is on Linux, a COM number on Windows. Taking one fills the field with it.
    void downOffersTheSystemsPorts() {
        form = ShowNewWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QStringList labels;
        QStringList values;
        for (const TPortOffer& offer : SystemPorts()) {
            labels << offer.label;
            values << offer.value;
            QVERIFY2(DevicePathPorts ? QFileInfo::exists(offer.value) : offer.value.toInt() > 0,
                     qPrintable(offer.value + QStringLiteral(": ") + offer.label));
        }
        PressKey(Qt::Key_Down);
        if (values.isEmpty()) {
            QVERIFY(!List().isVisible());
            return;
        }
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(Shown(), labels);
        QCOMPARE(List().font(), form->PortEdit->font());
        PressKey(Qt::Key_Down);
        PressKey(Qt::Key_Return);
        QCOMPARE(form->PortEdit->text(), values.front());
    }

    // A machine with thousands of ports: each opening of the list reads them once, and typing
    // filters what was read, also past text that no port contains.
    void thePortsAreReadOnceAsTheListOpens() {
        int reads = 0;
        Offers().SetSource([&reads] {
            ++reads;
            QList<TPortOffer> offers;
            for (int i = 0; i < 5000; ++i) {
                const QString device = QStringLiteral("/dev/ttyUSB%1").arg(i);
                offers.append({device, PortLabel(device, "FT232R USB UART", "FTDI", "")});
            }
            return offers;
        });
        PressKey(Qt::Key_Backspace);
        TypeText("USB12");
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(reads, 1);
        // ttyUSB12, ttyUSB120 to 129 and ttyUSB1200 to 1299.
        QCOMPARE(Shown().size(), 111);
        TypeText("34x");
        QVERIFY(!List().isVisible());
        PressKey(Qt::Key_Backspace);
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(Shown(), QStringList{"/dev/ttyUSB1234 — FT232R USB UART, FTDI"});
        QCOMPARE(reads, 1);

        // Closed, the list opens afresh, and reads the ports again.
        PressKey(Qt::Key_Escape);
        QVERIFY(!List().isVisible());
        PressKey(Qt::Key_Backspace);
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(reads, 2);
        QCOMPARE(Shown().size(), 11);
        PressKey(Qt::Key_Return);
        PressKey(Qt::Key_Down);
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(Shown().size(), 5000);
        QCOMPARE(reads, 3);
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
