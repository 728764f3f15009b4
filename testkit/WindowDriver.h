// Driving the tool's window as a user does: for the window's tests and the load benchmark.
#pragma once

#include "MainUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>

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
