// The entry module: the application object, the one window, and the event loop until it closes.
#include "Application.h"
#include "MainUnit.h"
#include "Taskbar.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TMainForm form;
    ShowInTaskbarAs(form, application.Title());
    form.show();
    return application.exec();
}
