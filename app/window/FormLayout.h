// The window's geometry: one table of its design sizes, scaled to its font, and its outer size
// scaled as its contents are and fitted to the frame the system draws around it.
#pragma once

#include <QSize>

class QWidget;

// a * b / c rounded to the nearest integer, halves away from zero, the way the
// layout scales for other font sizes.
int MulDiv(int a, int b, int c);

// The line height of `window`'s font, by which the layout scales.
int TextHeightOf(const QWidget& window);

// The window's outer size, frame included, on a screen of `dpi` pixels per inch with a text
// height of `textHeight` there: the design's 521 x 244 at 96 and 13, scaled by both.
QSize OuterSizeFor(int dpi, int textHeight);

// Gives `window` the design's font for the screen's pixels per inch, places the controls of
// `panel` (found by their names) and sets the panel and `log` side by side, all scaled by the
// font's text height, and gives the window its outer size. The panel keeps its width and the log
// takes what is left as the window is resized; the window has no minimum size.
void LayOutWindow(QWidget& window, QWidget& panel, QWidget& log);

// On the window's first show: sizes and places it so that with the frame the system draws around
// it the window has its outer size, centred on the screen; again with each new frame a window
// manager gives it afterwards. Moved to a screen of another scale, the window places the controls
// of its panel again and, unless the user has sized it, takes the outer size for that scale.
void FitOuterSize(QWidget& window);
