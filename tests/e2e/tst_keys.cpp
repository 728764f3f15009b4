// The window driven by the keyboard alone, on a machine with a port to list: Tab, Down and Esc
// with the COM field's list. Every key goes where a technician's would (PressKey), and the focus
// moves only by those keys.
#include "AppTest.h"
#include "ComThreads.h"
#include "LoopPlug.h"
#include "PortCompleter.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QTest>

#include <memory>

namespace {

// Counts the times a widget is shown, however briefly.
class TShowCount : public QObject {
public:
    explicit TShowCount(QWidget* watched) : QObject(watched) { watched->installEventFilter(this); }
    int Shown() const { return shown_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shown_;
        return false;
    }

private:
    int shown_ = 0;
};

} // namespace

class TestKeys : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;
    TShowCount* listShows = nullptr;

    QAbstractItemView& List() {
        return *form->findChild<TPortCompleter*>("PortCompleter")->Completer()->popup();
    }

    // The machine's one serial port, as the COM field lists it.
    void ListOnePort(const QString& value, const QString& device) {
        form->findChild<TPortCompleter*>("PortCompleter")->SetSource([value, device] {
            return QList<TPortOffer>{{value, PortLabel(device, "USB Serial", "", "A50285BI")}};
        });
    }

    // With `plug` the machine's one port, fills in the fields and presses Start as a technician
    // does, by keys from the COM field: the list opens while the port is typed, and Tab closes it
    // and moves on.
    void StartByKeys(const LoopPlug& plug) {
        const QString port = QString::fromStdString(plug.FieldText());
        ListOnePort(port, QString::fromStdString(plug.Device()));
        QCOMPARE(QApplication::focusWidget(), form->PortEdit);
        PressKey(Qt::Key_A, Qt::ControlModifier);
        TypeText(port);
        QVERIFY(List().isVisible());
        PressKey(Qt::Key_Tab);
        QVERIFY(!List().isVisible());
        QCOMPARE(QApplication::focusWidget(), form->BaudEdit);
        PressKey(Qt::Key_A, Qt::ControlModifier);
        TypeText(QStringLiteral("115200"));
        PressKey(Qt::Key_Tab);
        PressKey(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->StartButton);
        PressKey(Qt::Key_Space);
        QCOMPARE(form->PortEdit->text(), port);
        QVERIFY(ComHandle != INVALID_HANDLE_VALUE);
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 0, 10000);
    }

    void ExpectStopped() {
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
        const QStringList lines = LogLines(*form);
        QVERIFY2(lines.contains("Stopping...") && lines.back() == "Done.",
                 qPrintable(lines.join(" | ")));
    }

private slots:
    void init() {
        form = ShowNewWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        ListOnePort(QStringLiteral("7"), QStringLiteral("/dev/ttyUSB0"));
        listShows = new TShowCount(&List());
    }
    void cleanup() {
        form.reset();
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
    }

    // Round the window both ways, from the focus it opens with, and no list on the way.
    void tabVisitsEveryFieldWithoutTheList() {
        QCOMPARE(QApplication::focusWidget(), form->PortEdit);
        const QList<QWidget*> order = {form->BaudEdit,   form->TimeoutEdit, form->StartButton,
                                       form->StopButton, form->LogMemo,     form->PortEdit};
        for (QWidget* next : order) {
            PressKey(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        for (auto back = order.rbegin() + 1; back != order.rend(); ++back) {
            PressKey(Qt::Key_Backtab);
            QCOMPARE(QApplication::focusWidget(), *back);
        }
        PressKey(Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form->PortEdit);
        QCOMPARE(listShows->Shown(), 0);
    }

    void escapeAfterTabIntoThePortFieldStops_data() {
        QTest::addColumn<Qt::Key>("tab");
        QTest::newRow("Tab from the log") << Qt::Key_Tab;
        QTest::newRow("Shift+Tab from Baud") << Qt::Key_Backtab;
    }
    void escapeAfterTabIntoThePortFieldStops() {
        QFETCH(Qt::Key, tab);
        LoopPlug plug;
        SKIP_UNLESS_AVAILABLE(plug);
        StartByKeys(plug);
        // From Start: on to the log, or back to Baud; then one more key into the COM field.
        PressKey(tab);
        PressKey(tab);
        QCOMPARE(QApplication::focusWidget(),
                 tab == Qt::Key_Tab ? static_cast<QWidget*>(form->LogMemo) : form->BaudEdit);
        const int shows = listShows->Shown();
        PressKey(tab);
        QCOMPARE(QApplication::focusWidget(), form->PortEdit);
        PressKey(Qt::Key_Escape);
        ExpectStopped();
        QCOMPARE(listShows->Shown(), shows);
    }

    void downOpensTheListAndEscapeThereStops_data() {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("Down") << Qt::KeyboardModifiers();
        QTest::newRow("Alt+Down") << Qt::KeyboardModifiers(Qt::AltModifier);
    }
    void downOpensTheListAndEscapeThereStops() {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        LoopPlug plug;
        SKIP_UNLESS_AVAILABLE(plug);
        StartByKeys(plug);
        PressKey(Qt::Key_Backtab);
        PressKey(Qt::Key_Backtab);
        PressKey(Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form->PortEdit);
        PressKey(Qt::Key_Down, modifiers);
        QTRY_VERIFY(List().isVisible());
        QCOMPARE(List().model()->rowCount(), 1);
        PressKey(Qt::Key_Escape);
        QVERIFY(!List().isVisible());
        ExpectStopped();
        // The list is gone, and the field keeps the focus and its text.
        QCOMPARE(QApplication::focusWidget(), form->PortEdit);
        QCOMPARE(form->PortEdit->text(), QString::fromStdString(plug.FieldText()));
    }
};

BREM_TEST_MAIN(TestKeys)
#include "tst_keys.moc"
