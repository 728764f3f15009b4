// Log lines that say which worker logged them and when, and the marker's text, for the tests
// of the log and of the path to it.
#pragma once

#include <QString>

#include <string>

inline std::string Line(char worker, int index) {
    return std::string(1, worker) + " line " + std::to_string(index);
}

inline QString LeftOut(qint64 lines) {
    return QStringLiteral("... %1 lines left out ...").arg(lines);
}
