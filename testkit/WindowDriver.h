// Driving the tool's window as a user does: for the window's tests and the load benchmark.
#pragma once

#include "MainUnit.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <type_traits>

// A new window, shown as the program shows it.
inline std::unique_ptr<TMainForm> ShowNewWindow() {
    auto form = std::make_unique<TMainForm>();
    form->show();
    return form;
}

// The log's lines, without the empty one after its last line break.
inline QStringList LogLines(const TMainForm& form) {
    QStringList lines = form.LogMemo->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// A counter's total; 0 while it is blank.
inline long long Count(const QLabel* label) {
    return label->text().toLongLong();
}

// Fills in the three fields and clicks Start.
inline void StartTest(TMainForm& form, const QString& port, const QString& baud,
                      const QString& timeout) {
    form.PortEdit->setText(port);
    form.BaudEdit->setText(baud);
    form.TimeoutEdit->setText(timeout);
    QTest::mouseClick(form.StartButton, Qt::LeftButton);
}

// The window that has the keyboard: the active window, whose window system window hands a key to
// its focus widget, or to its open popup (the COM field's list) while there is one. Not
// QGuiApplication::focusWindow(): on Qt's offscreen platform that stays on a popup that has
// closed, where a desktop gives it back.
inline QWindow* KeyboardWindow() {
    return QApplication::activeWindow()->windowHandle();
}

// Presses and releases `key` as at the keyboard: nothing is aimed at a widget, the key goes where
// a user's would.
inline void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(KeyboardWindow(), key, modifiers);
}

// Types `text`, plain ASCII, as at the keyboard, one key after another (see PressKey).
inline void TypeText(const QString& text) {
    for (const QChar c : text)
        QTest::keyClick(KeyboardWindow(), c.toLatin1());
}

// Once the next widget of kind W is up, hands it to `answer`.
template <typename W, typename Answer> inline void AnswerNext(Answer answer) {
    QTimer::singleShot(10, [answer] {
        W* widget = qobject_cast<W*>(std::is_same_v<W, QMenu> ? QApplication::activePopupWidget()
                                                              : QApplication::activeModalWidget());
        if (widget == nullptr)
            AnswerNext<W>(answer);
        else
            answer(widget);
    });
}

// A menu's entry as the tests name it: its text, "(off)" after it where it is disabled.
inline QString Entry(const QAction* action) {
    if (action->isSeparator())
        return QStringLiteral("-");
    return action->isEnabled() ? action->text() : action->text() + QStringLiteral(" (off)");
}

// Opens the log's context menu and records its entries; picks "Save Log As…" and gives the
// file dialog `path`, if there is one.
inline QStringList SaveThroughTheMenu(TMainForm& form, const QString& path) {
    QStringList entries;
    AnswerNext<QMenu>([&entries, path](QMenu* menu) {
        QAction* save = nullptr;
        for (QAction* action : menu->actions()) {
            entries << Entry(action);
            if (action->text() == QStringLiteral("Save Log As\u2026"))
                save = action;
        }
        if (save == nullptr || path.isEmpty()) {
            menu->close();
            return;
        }
        AnswerNext<QFileDialog>([path](QFileDialog* dialog) {
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        });
        menu->setActiveAction(save);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QWidget* viewport = form.LogMemo->viewport();
    const QPoint at = viewport->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    return entries;
}
