// The window as the user first sees it, and its keys.
#include "AppTest.h"
#include "LogRelay.h"
#include "MainUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>

namespace {

// One row per panel control: the objectName that findChild looks up, the exact meta-object class
// name, and the text shown at start, which is empty for BytesWrittenLabel and BytesReadLabel.
struct Expected {
    const char* name;
    const char* kind;
    const char* text;
};

// The position of each row here is also its index into every Layout's controls array. Adding,
// removing or moving a row means changing every entry in Layouts to match.
const Expected PanelControls[] = {
    {"Label1", "QLabel", "COM"},
    {"Label2", "QLabel", "Baud"},
    {"Label3", "QLabel", "Read Timeout(sec)"},
    {"BytesWrittenLabel", "QLabel", ""},
    {"BytesReadLabel", "QLabel", ""},
    {"PortEdit", "QLineEdit", "5"},
    {"BaudEdit", "QLineEdit", "19200"},
    {"TimeoutEdit", "QLineEdit", "2.4"},
    {"StartButton", "QPushButton", "Start"},
    {"StopButton", "QPushButton", "Stop"},
};

// The panel's width and its controls' places (in the order above) for each text height the
// window's font has where the tests run: the design's 13 on Linux, 11 in Wine's test runs and 15
// in its virtual desktop.
struct Layout {
    // Matched against TMainForm::TextHeight() by controlsAtStart. If two rows share a height, only
    // the first can ever be chosen.
    int textHeight;
    int panelWidth;
    // Each QRect is x, y, width and height relative to Panel1, in the same order as PanelControls.
    QRect controls[std::size(PanelControls)];
};

// Rows are found by textHeight, not by position, so their order here does not matter.
const Layout Layouts[] = {
    {13,
     121,
     {{0, 8, 49, 21},
      {0, 32, 49, 21},
      {8, 64, 105, 17},
      {8, 176, 105, 17},
      {8, 192, 105, 17},
      {48, 8, 65, 21},
      {48, 32, 65, 21},
      {8, 80, 105, 21},
      {8, 112, 105, 25},
      {8, 144, 105, 25}}},
    {11,
     102,
     {{0, 7, 41, 18},
      {0, 27, 41, 18},
      {7, 54, 89, 14},
      {7, 149, 89, 14},
      {7, 162, 89, 14},
      {41, 7, 55, 18},
      {41, 27, 55, 18},
      {7, 68, 89, 18},
      {7, 95, 89, 21},
      {7, 122, 89, 21}}},
    {15,
     140,
     {{0, 9, 57, 24},
      {0, 37, 57, 24},
      {9, 74, 121, 20},
      {9, 203, 121, 20},
      {9, 222, 121, 20},
      {55, 9, 75, 24},
      {55, 37, 75, 24},
      {9, 92, 121, 24},
      {9, 129, 121, 29},
      {9, 166, 121, 29}}},
};

// Tries QLabel and then QLineEdit. Any other widget is read as a QPushButton, the only other kind
// PanelControls lists.
QString TextOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    return qobject_cast<QPushButton*>(widget)->text();
}

} // namespace

// init gives each test and each data row a freshly shown window and cleanup destroys it, so focus,
// text and signal spies never carry over.
class TestMainForm : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

private slots:
    void init() {
        form = ShowNewWindow();
        // The focus checks and key clicks below need the window to be the active one.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    void cleanup() { form.reset(); }

    void windowAtStart() {
        QCOMPARE(form->windowTitle(), QStringLiteral("BremTest"));
        // The global MainForm must point at this window, not at one destroyed in an earlier
        // cleanup.
        QCOMPARE(MainForm.load(), form.get());
        // The outer size follows the text height as the controls do (Qt scales the rest).
        const QSize outer = form->TextHeight() == 11   ? QSize(441, 206)
                            : form->TextHeight() == 15 ? QSize(601, 282)
                                                       : QSize(521, 244);
        // frameGeometry includes the window frame. Any text height other than 11 or 15 expects the
        // size for 13.
        QCOMPARE(form->frameGeometry().size(), outer);
        // Centred as (screen - window) div 2, whatever the screen's size.
        const QRect screen = form->screen()->geometry();
        // Integer division rounds down. Worked: on a 1920x1080 screen at height 13, the offset is
        // ((1920-521)/2, (1080-244)/2), which is (699, 418).
        QCOMPARE(form->frameGeometry().topLeft(),
                 screen.topLeft() + QPoint((screen.width() - outer.width()) / 2,
                                           (screen.height() - outer.height()) / 2));
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("example.bremtest.BremTest"));
        // The font is always given in pixels as 11, while TextHeight() and the layout chosen from
        // it vary between runs.
        QCOMPARE(form->font().pixelSize(), 11);
        QVERIFY(form->LogMemo->toPlainText().isEmpty());
        // The Tab test below starts its walk from this focus.
        QCOMPARE(QApplication::focusWidget(), form->PortEdit);
        QVERIFY(!QApplication::windowIcon().isNull());
        // value(0) gives an empty QSize when the icon has no sizes, so that case fails here too.
        QCOMPARE(QApplication::windowIcon().availableSizes().value(0), QSize(32, 32));
    }

    void controlsAtStart() {
        const auto layout =
            std::find_if(std::begin(Layouts), std::end(Layouts),
                         [this](const Layout& l) { return l.textHeight == form->TextHeight(); });
        // A text height with no Layouts row fails with the height in the message; supporting it
        // needs a new row.
        QVERIFY2(layout != std::end(Layouts),
                 qPrintable(QStringLiteral("no expected layout for a text height of %1")
                                .arg(form->TextHeight())));
        for (std::size_t i = 0; i < std::size(PanelControls); ++i) {
            const Expected& control = PanelControls[i];
            auto* widget = form->findChild<QWidget*>(QLatin1String(control.name));
            QVERIFY2(widget != nullptr, control.name);
            // findChild searches all descendants, so this check confirms each control sits
            // directly on Panel1.
            QCOMPARE(widget->parentWidget(), form->Panel1);
            // The class name must match exactly, so a subclass fails.
            QCOMPARE(widget->metaObject()->className(), control.kind);
            QCOMPARE(TextOf(widget), QLatin1String(control.text));
            QCOMPARE(widget->geometry(), layout->controls[i]);
            QCOMPARE(widget->font(), form->font());
            if (auto* label = qobject_cast<QLabel*>(widget))
                QCOMPARE(label->alignment(), Qt::AlignCenter);
            // Neither default nor auto-default, so Return in a field clicks no button;
            // enterPressesNoButton checks this through key presses.
            if (auto* button = qobject_cast<QPushButton*>(widget))
                QVERIFY(!button->autoDefault() && !button->isDefault());
        }
        const int panelWidth = layout->panelWidth;
        // Panel1 is a full-height strip on the left and LogMemo fills the rest. Worked: at height
        // 13, LogMemo starts at x = 121 and is form->width() - 121 wide.
        QCOMPARE(form->Panel1->geometry(), QRect(0, 0, panelWidth, form->height()));
        // Keeps the panel itself out of the Tab chain.
        QCOMPARE(form->Panel1->focusPolicy(), Qt::NoFocus);
        QCOMPARE(form->LogMemo->geometry(),
                 QRect(panelWidth, 0, form->width() - panelWidth, form->height()));
        QVERIFY(!form->LogMemo->isReadOnly());
        QCOMPARE(form->LogMemo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        // With both scroll bars off and wrapping at the widget's width, long lines fold instead of
        // scrolling.
        QCOMPARE(form->LogMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(form->LogMemo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    void tabVisitsEveryControlAndLeavesTheLog() {
        const QList<QWidget*> order = {form->BaudEdit,   form->TimeoutEdit, form->StartButton,
                                       form->StopButton, form->LogMemo,     form->PortEdit};
        for (QWidget* next : order) {
            // Each Tab goes to whatever widget has focus. In the editable LogMemo, Tab must move
            // focus on rather than insert a tab character, and the sixth Tab brings focus back to
            // PortEdit.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    // Columns: the control to focus, the modifiers held with Esc, and how many clicks Stop should
    // get. Only a bare Esc outside the log clicks Stop.
    void escapePressesStop_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("clicks");
        QTest::newRow("port") << "PortEdit" << Qt::KeyboardModifiers() << 1;
        QTest::newRow("baud") << "BaudEdit" << Qt::KeyboardModifiers() << 1;
        QTest::newRow("time-out") << "TimeoutEdit" << Qt::KeyboardModifiers() << 1;
        QTest::newRow("start") << "StartButton" << Qt::KeyboardModifiers() << 1;
        QTest::newRow("stop") << "StopButton" << Qt::KeyboardModifiers() << 1;
        QTest::newRow("log keeps it") << "LogMemo" << Qt::KeyboardModifiers() << 0;
        QTest::newRow("shift") << "PortEdit" << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0;
        QTest::newRow("ctrl") << "PortEdit" << Qt::KeyboardModifiers(Qt::ControlModifier) << 0;
        QTest::newRow("alt") << "PortEdit" << Qt::KeyboardModifiers(Qt::AltModifier) << 0;
    }
    void escapePressesStop() {
        QFETCH(QString, focus);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, clicks);
        // Start's spy must stay at zero in every row, so Esc can never start a run.
        QSignalSpy stops(form->StopButton, &QPushButton::clicked);
        QSignalSpy starts(form->StartButton, &QPushButton::clicked);
        // The data rows' names must match the controls' objectName values.
        auto* target = form->findChild<QWidget*>(focus);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape, modifiers);
        QCOMPARE(stops.count(), clicks);
        QCOMPARE(starts.count(), 0);
    }

    void enterPressesNoButton() {
        QSignalSpy starts(form->StartButton, &QPushButton::clicked);
        QSignalSpy stops(form->StopButton, &QPushButton::clicked);
        QTest::keyClick(form->PortEdit, Qt::Key_Return);
        // Summing both spies fails the test if either button is clicked.
        QCOMPARE(starts.count() + stops.count(), 0);
    }
};

BREM_TEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
