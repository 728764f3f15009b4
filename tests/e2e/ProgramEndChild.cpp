// A BremTest window in a process of its own, for tests of how the program ends.
//
//     program_end_child DEVICE run [ARG...]  starts a test on DEVICE, says "running", and runs
//     program_end_child DEVICE close-queued  starts a test, closes the window, clicks Start
//     meanwhile
//
// It prints "running" once the test has started, and "ended" when its event loop has returned;
// before "running", the window's title and direction ("window BremTest, left to right"), which
// Qt's own options among ARG... (-qwindowtitle, -reverse) would change if Qt took them.
#include "Application.h"
#include "ComThreads.h"
#include "MainUnit.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    if (argc < 3)
        return 2;
    TMainForm form;
    form.show();
    std::printf("window %s, %s\n", form.windowHandle()->title().toLocal8Bit().constData(),
                form.isRightToLeft() ? "right to left" : "left to right");
    form.PortEdit->setText(QString::fromLocal8Bit(argv[1]));
    form.BaudEdit->setText(QStringLiteral("115200"));
    form.TimeoutEdit->setText(QStringLiteral("60"));
    form.StartButton->click();
    if (ComHandle == INVALID_HANDLE_VALUE)
        return 3;
    std::puts("running");
    std::fflush(stdout);
    // Closed once the event loop runs, since only a running loop can be quit. The click on
    // Start is posted while Stop handles its first messages, so that it waits for its second,
    // after the workers have ended: as a key pressed while Stop waits for them.
    if (std::strcmp(argv[2], "close-queued") == 0) {
        QTimer::singleShot(0, &form, [&form] {
            QTimer::singleShot(0, form.StartButton, [&form] {
                QTimer::singleShot(0, form.StartButton, &QPushButton::click);
            });
            form.close();
        });
    }
    const int result = application.exec();
    std::puts("ended");
    return result;
}
