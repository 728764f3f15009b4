// The taskbar on X11 and Wayland: it names the program by its desktop entry.
#include "Taskbar.h"

void ShowInTaskbarAs(QWidget&, const QString&) {
    // The desktop entry that the application names (setDesktopFileName) gives the name.
}
