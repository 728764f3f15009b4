// The system's requests to end the program (on POSIX: SIGTERM, SIGINT and SIGHUP) end it as
// closing its window does: a running test is stopped, so the port is given back, and then the
// program quits.
#pragma once

class QApplication;

// Call once, from the main thread.
void EndOnQuitSignals(QApplication& application);
