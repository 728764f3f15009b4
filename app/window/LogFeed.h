// How the workers' queued lines join the window's log: whole at Stop, a portion at a time while a
// run floods the line, so that clicks and painting get their turn between the portions.
#pragma once

#include "LogRelay.h"

#include <chrono>

class QPlainTextEdit;

class TLogFeed {
public:
    explicit TLogFeed(QPlainTextEdit& log) : log_(log) {}

    // Moves every line the workers have queued into the log.
    void AppendQueued();

    // An update from the workers: appends a portion of the queued lines, if it is its turn.
    void Update();

private:
    QPlainTextEdit& log_;
    // Before then an update leaves queued lines to a later one (see Update).
    std::chrono::steady_clock::time_point nextAppend_;
    // Lines taken from the queue that join the log a portion at a time.
    TLogBatch held_;
};
