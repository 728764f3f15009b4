// The window's geometry: one table of its design sizes, scaled to its font, and its outer size
// fitted to the frame the system draws around it.
#pragma once

class QWidget;

// a * b / c rounded to the nearest integer, halves away from zero, the way the
// layout scales for other font sizes.
int MulDiv(int a, int b, int c);

// The line height of `window`'s font, by which the layout scales.
int TextHeightOf(const QWidget& window);

// Gives `window` the design's font for the screen's pixels per inch, places the controls of
// `panel` (found by their names) and sets the panel and `log` side by side, all scaled by the
// font's text height, and gives the window its outer size. The panel keeps its width and the log
// takes what is left as the window is resized; the window has no minimum size.
void LayOutWindow(QWidget& window, QWidget& panel, QWidget& log);

// On the window's first show: sizes and places it so that with the frame the system draws around
// it the window has its outer size, centred on the screen; again with each new frame a window
// manager gives it afterwards.
void FitOuterSize(QWidget& window);
