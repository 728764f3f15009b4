// How the one run that can go at a time begins and ends: the use cases of Start and Stop, which
// the window calls on its thread and which give it what to log.
//
// Which thread may touch what. Only the main thread touches the window and writes ComHandle:
// StartRun sets it once the port has opened, and EndRun (run by Stop, and by whatever ends the
// program) sets it back to INVALID_HANDLE_VALUE once it has closed the port. The two workers only
// read ComHandle, afresh for each read and write, and ReadTimeoutTicks, which Start sets before
// they exist. Stop ends the writer first and lets the reader take the echo still on its way
// (RunEnd.h), so that the two totals differ only by what the line lost or invented. The port is
// closed before the workers are waited for without limit because a write that flow control holds
// back, or a read that waits for its time-out, returns only when the port goes; from then on
// their calls fail at once and they soon see their stop request. Stop handles the queued messages
// twice: before EndRun, so that "Stopping..." is painted and what the workers have posted
// reaches the log, and after "Done.", which follows the workers' last lines (the mismatch count)
// and the run's totals. A click handled there runs nested: in the first round a second Stop (and
// a Start after it, whose run the outer Stop then ends), in the second a Start, whose run begins
// after every line of the one that ended. The workers report only through PostLog: a line is
// queued under PendingLinesLock and an event posted to the window, which moves the queued lines
// into the log; a running total is left in an atomic, which the window reads at its display rate.
#pragma once

#include "ComThreads.h"
#include "Conversions.h"
#include "PortOpening.h"
#include "RunEnd.h"
#include "SerBlocking.h"
#include "SharedState.h"

#include <cstdint>
#include <string>
#include <vector>

// What Start reads from the three fields: the port, its rate, and the read time-out in ticks.
struct TRunSettings {
    TPortField Port;
    std::int32_t Baud = 0;
    std::int32_t TimeoutTicks = 0;
};

// Reads the fields' text in the order port, baud, time-out: the first that does not convert
// throws EConvertError, whose message the error box shows, and nothing has changed.
TRunSettings ReadRunSettings(const std::string& port, const std::string& baud,
                             const std::string& timeout, const std::string& decimalSeparator);

// The device that a run on `settings` opens, as the adapter watch looks for it.
std::string RunDevice(const TRunSettings& settings);

// What Start's open of the port gave.
struct TRunPort {
    PortHandle Handle = INVALID_HANDLE_VALUE;
    // What the open had to say (a holder it could not check), as one line.
    std::string Note;
    // Where no port opened: the lines that say why.
    std::vector<std::string> Failure;
};

// Opens the port of `settings` through `opening`: off the window's thread, while the window
// handles its events (Stop and Esc give the open up, by Cancel), and with the line settled, so
// that echo of an earlier run still on its way is not this one's.
TRunPort OpenRunPort(const TRunSettings& settings, TPortOpening& opening);

// Begins the run on the port that OpenRunPort opened: ComHandle, the read time-out, the line
// errors as it begins, and the two workers, the reader reading before the writer sends. Gives
// the lines that follow the run's empty one: a rate the port did not take, and the open's note.
std::vector<std::string> StartRun(const TRunSettings& settings, const TRunPort& opened);

// The running reader's figures so far; none between runs.
TReaderFigures ReaderFiguresNow();

// Ends the run, if one goes on: ends the writer, lets the reader take what is still on its way
// back (RunEnd.h), closes the port (which releases a read or write still in progress), then
// ends and waits for the reader and then the writer. Gives what it learnt of the run.
TRunEnd EndRun();

// Stop's end of the run: EndRun, and the other programs that read from the port meanwhile, which
// took bytes the totals then miss.
TRunEnd StopRun();
