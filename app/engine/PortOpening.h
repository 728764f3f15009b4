// The Start command's open of the port: on a thread of its own, while the window goes on handling
// its events (clicks, painting, Stop and Esc), so that no system that is slow to answer, or does
// not answer at all, freezes the window.
#pragma once

#include "SerBlocking.h"

#include <functional>
#include <string>

class QEventLoop;

struct TOpenResult {
    PortHandle Handle = INVALID_HANDLE_VALUE;
    std::string Note; // what the open had to say (ComOpenNote)
    bool Cancelled = false;
    bool TooMany = false; // earlier opens that the system holds are still out; none was tried
};

class TPortOpening {
public:
    // Opens that may be out at once, given up on by Cancel() or not: each holds a thread of its
    // own until the system answers it, and a Start with this many out tries none.
    static constexpr int kMostOut = 4;

    // Runs `open` on a thread of its own and handles the window's events until it has returned,
    // or until Cancel(). A port that opens after Cancel() is closed at once by that thread, which
    // touches nothing else of the caller's.
    TOpenResult Run(std::function<PortHandle()> open);

    // Gives the running open up: Run() returns at once, Cancelled.
    void Cancel();

private:
    QEventLoop* loop_ = nullptr;
    bool cancelled_ = false;
};
