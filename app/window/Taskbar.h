// What the system's taskbar shows for the program: its title, where the platform lets the
// program choose (Windows), rather than the window's caption.
#pragma once

class QString;
class QWidget;

// Gives the taskbar a button for the program captioned `title`, with the program's icon, in
// place of the button of the not yet shown top-level `form`. On Windows the button belongs to an
// application window of the program's own that owns the form; minimising the form minimises
// it, and activating or closing it activates or closes the form. Elsewhere the taskbar names
// the program by its desktop entry, and nothing changes.
void ShowInTaskbarAs(QWidget& form, const QString& title);
