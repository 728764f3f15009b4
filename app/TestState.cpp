// The running test's shared state, and EndTest, which every end of a test goes through.
#include "TestState.h"

#include "ComThreads.h"
#include "TestEnd.h"

#include <QDeadlineTimer>

#include <chrono>

std::atomic<PortHandle> ComHandle{INVALID_HANDLE_VALUE};
std::atomic<std::int32_t> ReadTimeoutTicks{0};
std::atomic<std::int64_t> MismatchesSoFar{0};
std::atomic<TLineTime> FirstMismatchAt{kNoLineTime};
std::atomic<TLineTime> ReadTimeoutAt{kNoLineTime};
std::unique_ptr<TReadThread> ReadThread;
std::unique_ptr<TWriteThread> WriteThread;

namespace {

// Once the writer has ended: lets the reader take the echo still on its way, and waits until it
// has ended by itself (its read in progress may last a read time-out before it looks).
void DrainReader(PortHandle port) {
    const std::int64_t outstanding = (WriteThread ? WriteThread->Total() : 0) - ReadThread->Total();
    const auto bound = DrainBound(outstanding, ComPortRate(port).actual);
    ReadThread->Drain(kQuietLine, std::chrono::steady_clock::now() + bound);
    ReadThread->wait(QDeadlineTimer(bound + 2 * kReadTimeout));
}

} // namespace

TTestEnd EndTest() {
    TTestEnd end;
    const PortHandle port = ComHandle;
    if (port != INVALID_HANDLE_VALUE) {
        // A write that flow control holds back returns only when the port goes: then nothing more
        // comes back either.
        const std::int64_t readBefore = ReadThread ? ReadThread->Total() : 0;
        const bool writerEnded = !WriteThread || WriteThread->EndWithin(kWriterEndLimit);
        if (writerEnded && ReadThread)
            DrainReader(port);
        // A write held back while echo still comes is a slow line's, not a stalled one's.
        const bool heldBackBusy = !writerEnded && ReadThread && ReadThread->Total() != readBefore;
        end.LineErrors = TestLineErrors(port);
        CloseComPort(port);
        ComHandle = INVALID_HANDLE_VALUE;
        if (ReadThread && WriteThread) {
            ReadThread->StopAndWait();
            WriteThread->StopAndWait();
            end.ReaderRanToStop = !ReadThread->TimedOut();
            end.Written = WriteThread->Total();
            end.Read = ReadThread->Total();
            end.LineStillBusy = heldBackBusy || ReadThread->DrainCutShort();
        }
    }
    ReadThread.reset();
    WriteThread.reset();
    return end;
}

namespace {

// Destroyed before the workers above: a program that ends without Stop still closes the port
// before it waits for them, so a write that the line holds back cannot keep it from ending.
struct TEndTestAtExit {
    TEndTestAtExit() = default;
    TEndTestAtExit(const TEndTestAtExit&) = delete;
    TEndTestAtExit& operator=(const TEndTestAtExit&) = delete;
    ~TEndTestAtExit() { EndTest(); }
} EndTestAtExit;

} // namespace
