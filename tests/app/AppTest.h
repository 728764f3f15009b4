// What the window's tests share beside the window driver: the tool's own application object,
// and an answer to the error box.
#pragma once

#include "Application.h"
#include "MainUnit.h"
#include "WindowDriver.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTest>
#include <QTimer>

#define BREM_TEST_MAIN(TestClass)                                                                  \
    int main(int argc, char** argv) {                                                              \
        TApplication application(argc, argv);                                                      \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// Skips the test where no plug with the options asked for can be had: under Wine, where the
// harness reads the reason and runs the test again against a plug with those options.
#define SKIP_UNLESS_AVAILABLE(plug)                                                                \
    do {                                                                                           \
        if (!(plug).Unavailable().empty())                                                         \
            QSKIP(qPrintable(QString::fromStdString((plug).Unavailable())));                       \
    } while (false)

// What the next error box showed.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Once the next message box is up, records it in `seen` and closes it, so that
// a click that ends in an error box can be made from the test itself.
inline void AnswerNextMessageBox(SeenBox* seen) {
    QTimer::singleShot(0, [seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            AnswerNextMessageBox(seen);
            return;
        }
        *seen = {box->windowTitle(), box->text(), box->icon()};
        box->accept();
    });
}
