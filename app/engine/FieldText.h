// Text from a field, or from the system about it, made safe to show as one line of the log.
#pragma once

#include <string>

// Shows escaped (\n, \x1b, \u202e, \ufdd0) every character that the log or a program reading a
// saved log could take for a line break or a paragraph's end, and every format character (a
// right-to-left override would show the rest of the line reversed), so that no field can forge a
// line of the log or reorder one. Bytes that are no UTF-8, lone surrogates among them, show as
// U+FFFD.
std::string OneLine(const std::string& text);
