// The entry module: the application object, the one window, and the event loop until it closes.
#include "Application.h"
#include "MainUnit.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TMainForm form;
    form.show();
    return application.exec();
}
