// The system's requests to end the program end it as closing its window does: the run is
// stopped, so the port is given back, and then the program quits. On POSIX they are SIGTERM,
// SIGINT and SIGHUP; on Windows the end of the session (logoff, shutdown) and a close request
// (taskkill without /F).
#pragma once

class QApplication;

// Call once, from the main thread.
void EndOnQuitSignals(QApplication& application);
