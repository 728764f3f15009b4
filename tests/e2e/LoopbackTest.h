// What the end-to-end tests of whole tests through the plug share: a window of their own for each
// test function, driven as a user drives it, left with no worker and no port open, and the check
// of a log of many tests against the log's grammar.
#pragma once

#include "AppTest.h"
#include "LogGrammar.h"
#include "MainUnit.h"
#include "SerBlocking.h"
#include "SharedState.h"

#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTest>

#include <memory>
#include <string>

class LoopbackTest : public QObject {
protected:
    std::unique_ptr<TMainForm> form;

    // For init(): a new window.
    void OpenWindow() { form = ShowNewWindow(); }
    // For cleanup(): the window closed, every worker ended and the port given back.
    void CloseWindow() {
        form.reset();
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
        QVERIFY(!ReadThread && !WriteThread);
    }

    void StartWith(const std::string& device, const QString& timeout = QStringLiteral("2.4"),
                   const QString& baud = QStringLiteral("115200")) {
        StartTest(*form, QString::fromStdString(device), baud, timeout);
    }

    void Stop() { QTest::mouseClick(form->StopButton, Qt::LeftButton); }

    bool LogHas(const QString& line) const { return LogLines(*form).contains(line); }

    // The log holds `count` tests, each as the log's grammar has it (LogGrammar.h).
    void CheckEveryTest(qsizetype count, const ExpectedLog& expected) {
        const QList<QStringList> tests = TestsIn(LogLines(*form));
        QCOMPARE(tests.size(), count);
        for (qsizetype i = 0; i < tests.size(); ++i) {
            const QString fault = QString::fromStdString(LogFault(tests[i], expected));
            QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("test %1: %2: %3")
                                                     .arg(i + 1)
                                                     .arg(fault, tests[i].join(QLatin1Char('|')))));
        }
    }
};
