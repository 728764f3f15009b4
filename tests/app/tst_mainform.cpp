// The window as the user first sees it, its keys, its log and its error box.
#include "AppTest.h"
#include "Application.h"
#include "MainUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

namespace {

struct Expected {
    const char* name;
    const char* kind;
    const char* text;
    QRect rect;
};

// The layout at 96 pixels per inch and a text height of 13.
const Expected PanelControls[] = {
    {"Label1", "QLabel", "COM", {0, 8, 49, 21}},
    {"Label2", "QLabel", "Baud", {0, 32, 49, 21}},
    {"Label3", "QLabel", "Read Timeout(sec)", {8, 64, 105, 17}},
    {"BytesWrittenLabel", "QLabel", "", {8, 176, 105, 17}},
    {"BytesReadLabel", "QLabel", "", {8, 192, 105, 17}},
    {"PortEdit", "QLineEdit", "5", {48, 8, 65, 21}},
    {"BaudEdit", "QLineEdit", "19200", {48, 32, 65, 21}},
    {"TimeoutEdit", "QLineEdit", "2.4", {8, 80, 105, 21}},
    {"StartButton", "QPushButton", "Start", {8, 112, 105, 25}},
    {"StopButton", "QPushButton", "Stop", {8, 144, 105, 25}},
};

QString TextOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    return qobject_cast<QPushButton*>(widget)->text();
}

class ThrowingObject : public QObject {
public:
    bool event(QEvent*) override { throw std::runtime_error("'abc' is not a valid integer value"); }
};

} // namespace

class TestMainForm : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

private slots:
    void init() {
        form = ShowNewWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    void cleanup() { form.reset(); }

    void windowAtStart() {
        QCOMPARE(form->windowTitle(), QStringLiteral("BremTest"));
        QCOMPARE(MainForm.load(), form.get());
        QCOMPARE(form->frameGeometry().size(), QSize(521, 244));
        // Centred as (screen - window) div 2, whatever the screen's size.
        const QRect screen = form->screen()->geometry();
        QCOMPARE(form->frameGeometry().topLeft(),
                 screen.topLeft() +
                     QPoint((screen.width() - 521) / 2, (screen.height() - 244) / 2));
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("example.bremtest.BremTest"));
        QCOMPARE(form->font().pixelSize(), 11);
        QVERIFY(form->LogMemo->toPlainText().isEmpty());
        QCOMPARE(QApplication::focusWidget(), form->PortEdit);
        QVERIFY(!QApplication::windowIcon().isNull());
        QCOMPARE(QApplication::windowIcon().availableSizes().value(0), QSize(32, 32));
    }

    void controlsAtStart() {
        const int height = form->TextHeight();
        const auto scale = [height](int v) { return MulDiv(v, height, 13); };
        for (const Expected& control : PanelControls) {
            auto* widget = form->findChild<QWidget*>(QLatin1String(control.name));
            QVERIFY2(widget != nullptr, control.name);
            QCOMPARE(widget->parentWidget(), form->Panel1);
            QCOMPARE(widget->metaObject()->className(), control.kind);
            QCOMPARE(TextOf(widget), QLatin1String(control.text));
            QCOMPARE(widget->geometry(),
                     QRect(scale(control.rect.x()), scale(control.rect.y()),
                           scale(control.rect.width()), scale(control.rect.height())));
            QCOMPARE(widget->font(), form->font());
            if (auto* label = qobject_cast<QLabel*>(widget))
                QCOMPARE(label->alignment(), Qt::AlignCenter);
            if (auto* button = qobject_cast<QPushButton*>(widget))
                QVERIFY(!button->autoDefault() && !button->isDefault());
        }
        QCOMPARE(form->Panel1->geometry(), QRect(0, 0, scale(121), form->height()));
        QCOMPARE(form->Panel1->focusPolicy(), Qt::NoFocus);
        QCOMPARE(form->LogMemo->geometry(),
                 QRect(scale(121), 0, form->width() - scale(121), form->height()));
        QVERIFY(!form->LogMemo->isReadOnly());
        QCOMPARE(form->LogMemo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(form->LogMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(form->LogMemo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    void mulDivRoundsHalvesAwayFromZero_data() {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("c");
        QTest::addColumn<int>("expected");
        QTest::newRow("exact") << 121 << 13 << 13 << 121;
        QTest::newRow("half up") << 1 << 13 << 26 << 1;
        QTest::newRow("below half") << 6 << 1 << 13 << 0;
        QTest::newRow("above half") << 7 << 1 << 13 << 1;
        QTest::newRow("larger text") << 121 << 16 << 13 << 149;
        QTest::newRow("negative half") << -1 << 13 << 26 << -1;
        QTest::newRow("font at 120 dpi") << 11 << 120 << 96 << 14;
    }
    void mulDivRoundsHalvesAwayFromZero() {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, c);
        QFETCH(int, expected);
        QCOMPARE(MulDiv(a, b, c), expected);
    }

    void resizingWidensTheLogOnly() {
        const int panelWidth = form->Panel1->width();
        form->resize(form->width() + 200, form->height() + 150);
        QTRY_COMPARE(form->LogMemo->height(), form->height());
        QCOMPARE(form->Panel1->width(), panelWidth);
        QCOMPARE(form->Panel1->height(), form->height());
        QCOMPARE(form->LogMemo->x(), panelWidth);
        QCOMPARE(form->LogMemo->width(), form->width() - panelWidth);
    }

    void tabVisitsEveryControlAndLeavesTheLog() {
        const QList<QWidget*> order = {form->BaudEdit,   form->TimeoutEdit, form->StartButton,
                                       form->StopButton, form->LogMemo,     form->PortEdit};
        for (QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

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
        QSignalSpy stops(form->StopButton, &QPushButton::clicked);
        QSignalSpy starts(form->StartButton, &QPushButton::clicked);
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
        QCOMPARE(starts.count() + stops.count(), 0);
    }

    void appendPutsEachLineOnItsOwn_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("after");
        QTest::newRow("empty log") << "" << QStringList{"Reading..."} << "Reading...\n";
        QTest::newRow("empty line in empty log") << "" << QStringList{""} << "\n";
        QTest::newRow("log ending with a break")
            << "one\n"
            << QStringList{"two", "three"} << "one\ntwo\nthree\n";
        QTest::newRow("empty line after a break") << "one\n" << QStringList{""} << "one\n\n";
        QTest::newRow("typed text stays") << "typed" << QStringList{"Done."} << "typed\nDone.";
        QTest::newRow("typed text, then more lines")
            << "typed" << QStringList{"a", "b"} << "typed\na\nb";
        QTest::newRow("typed text, then an empty line")
            << "typed" << QStringList{"", "c"} << "typed\nc\n";
    }
    void appendPutsEachLineOnItsOwn() {
        QFETCH(QString, before);
        QFETCH(QStringList, lines);
        QFETCH(QString, after);
        form->LogMemo->setPlainText(before);
        form->LogMemo->moveCursor(QTextCursor::Start);
        std::deque<TLogLine> batch;
        for (const QString& line : lines)
            batch.push_back({line.toStdString()});
        AppendToLog(*form->LogMemo, batch);
        QCOMPARE(form->LogMemo->toPlainText(), after);
        QCOMPARE(form->LogMemo->textCursor().position(), after.size());
    }

    void titleComesFromTheExecutable_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("the tool") << "/usr/local/bin/BremBurnin"
                                  << "Bremburnin";
        QTest::newRow("windows name") << "/opt/BremBurnin.exe"
                                      << "Bremburnin";
        QTest::newRow("cut at the first full stop") << "/x/Tool.v2.exe"
                                                    << "Tool";
        QTest::newRow("upper case") << "ABC"
                                    << "Abc";
        QTest::newRow("first letter kept") << "bREM"
                                           << "brem";
    }
    void titleComesFromTheExecutable() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(ApplicationTitle(path), title);
    }

    void errorTextGainsAFullStop_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("quote") << "'x' is not a valid integer value"
                               << "'x' is not a valid integer value.";
        QTest::newRow("already a full stop") << "Done."
                                             << "Done.";
        QTest::newRow("slash sorts after") << "a/"
                                           << "a/.";
        QTest::newRow("digit sorts after") << "a0"
                                           << "a0.";
        QTest::newRow("bracket sorts before") << "(x)"
                                              << "(x)";
        QTest::newRow("blank sorts before") << "x "
                                            << "x ";
        QTest::newRow("comma sorts before") << "x,"
                                            << "x,";
        QTest::newRow("beyond ASCII") << "caf\u00e9"
                                      << "caf\u00e9.";
    }
    void errorTextGainsAFullStop() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(WithFullStop(message), shown);
    }

    void anErrorInAHandlerIsShownAndTheLoopGoesOn() {
        SeenBox box;
        AnswerNextMessageBox(&box);
        ThrowingObject thrower;
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&thrower, &event);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, TApplication::Instance()->Title());
        QCOMPARE(box.title, ApplicationTitle(QCoreApplication::applicationFilePath()));
        QCOMPARE(box.text, QStringLiteral("'abc' is not a valid integer value."));
        QTest::keyClick(form->PortEdit, Qt::Key_A);
        QCOMPARE(form->PortEdit->text(), QStringLiteral("5a"));
    }
};

BREM_TEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
