// Text from a field, or from the system about it, made safe to show as one line of the log.
#pragma once

#include <string>

// Control characters, line or paragraph separators and format characters (a right-to-left
// override would show the rest of the line reversed) are shown escaped (\n, \x1b, \u202e), so
// that no field can forge a line of the log or reorder one.
std::string OneLine(const std::string& text);
