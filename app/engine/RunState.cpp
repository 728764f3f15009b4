// The run's shared state, Start's use case, and EndRun, which every end of a run goes through.
#include "RunState.h"

#include "FieldText.h"
#include "LineErrors.h"
#include "PortWatch.h"

#include <chrono>
#include <optional>
#include <utility>

std::atomic<PortHandle> ComHandle{INVALID_HANDLE_VALUE};
std::atomic<std::int32_t> ReadTimeoutTicks{0};
std::atomic<bool> PortWentAway{false};
std::unique_ptr<TReadThread> ReadThread;
std::unique_ptr<TWriteThread> WriteThread;

namespace {

// A write that has not returned after this much of Stop's running time is held back by flow
// control: the close ends it.
constexpr std::chrono::milliseconds kWriterEndLimit{500};

// Start discards what arrives until the line has been quiet this long, but waits no longer
// than the most in all.
constexpr auto kSettleQuietMs = static_cast<std::uint32_t>(kQuietLine.count());
constexpr std::uint32_t kSettleMostMs = 500;

// The main thread's own, from StartRun to EndRun: the driver's line-error counts as the run
// began, against which its end counts the run's own.
std::optional<LineErrorCounts> LineErrorsAtStart;

std::string PortName(const TRunSettings& settings) {
    const TPortField& port = settings.Port;
    return port.device.empty() ? "COM" + IntToStr(port.number) : OneLine(port.device);
}

// Once the writer has ended: lets the reader take the echo still on its way, and waits until it
// has ended by itself (its read in progress may last a read time-out before it looks). The wait
// counts only the time the process ran, as the drain does, so that a pause does not make Stop
// close the port under a drain that has yet to decide.
void DrainReader(PortHandle port) {
    ReadThread->Drain(WriteThread ? WriteThread->Total() : 0, ComPortRate(port).actual);
    ReadThread->EndsWithin(kDrainMost + 2 * kReadTimeout);
}

} // namespace

TRunSettings ReadRunSettings(const std::string& port, const std::string& baud,
                             const std::string& timeout, const std::string& decimalSeparator) {
    TRunSettings settings{ReadPortField(port, DevicePathPorts)};
    settings.Baud = StrToInt(baud);
    settings.TimeoutTicks = TimeoutTicks(StrToFloat(timeout, decimalSeparator), timeout);
    return settings;
}

std::string RunDevice(const TRunSettings& settings) {
    const TPortField& port = settings.Port;
    return port.device.empty() ? ComPortDeviceName(port.number) : port.device;
}

TRunPort OpenRunPort(const TRunSettings& settings, TPortOpening& opening) {
    const auto readTimeoutMs = static_cast<std::uint32_t>(kReadTimeout.count());
    // The open, its look for other holders and the wait for a quiet line run off the window's
    // thread, which handles its events meanwhile; a port opened after Stop is closed at once.
    const TOpenResult opened =
        opening.Run([port = settings.Port, baud = settings.Baud, readTimeoutMs] {
            const PortHandle handle = port.device.empty()
                                          ? OpenComPort(port.number, baud, readTimeoutMs)
                                          : OpenComDevice(port.device, baud, readTimeoutMs);
            // Echo of an earlier run may still be on its way (an adapter's buffer, a slow line),
            // and would count as this run's first bytes.
            if (handle != INVALID_HANDLE_VALUE)
                SettleComPort(handle, kSettleQuietMs, kSettleMostMs);
            return handle;
        });
    TRunPort result{opened.Handle, OneLine(opened.Note), {}};
    if (opened.Cancelled) {
        result.Failure.push_back("Start cancelled before " + PortName(settings) + " opened.");
        return result;
    }
    if (opened.Handle != INVALID_HANDLE_VALUE)
        return result;
    result.Failure.push_back("Failed to open " + PortName(settings) + ".");
    if (opened.TooMany)
        result.Failure.push_back("The system has not answered " + IntToStr(TPortOpening::kMostOut) +
                                 " earlier opens yet; wait for them, or start the tool again.");
    if (!result.Note.empty())
        result.Failure.push_back(result.Note);
    return result;
}

std::vector<std::string> StartRun(const TRunSettings& settings, const TRunPort& opened) {
    std::vector<std::string> lines;
    ComHandle = opened.Handle;
    ReadTimeoutTicks = settings.TimeoutTicks;
    if (const PortRate rate = ComPortRate(opened.Handle); !rate.taken)
        lines.push_back(
            "Baud rate " + IntToStr(settings.Baud) + " not taken" +
            (rate.actual != 0 ? ": the port runs at " + IntToStr(rate.actual) + " baud." : "."));
    if (!opened.Note.empty())
        lines.push_back(opened.Note);
    LineErrorsAtStart = ComPortLineErrors(opened.Handle);
    ReadThread = std::make_unique<TReadThread>();
    WriteThread = std::make_unique<TWriteThread>();
    ReadThread->Launch();
    WriteThread->Launch();
    return lines;
}

TReaderFigures ReaderFiguresNow() {
    return ReadThread ? ReadThread->Figures() : TReaderFigures{};
}

TRunEnd EndRun() {
    TRunEnd end;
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
        end.LineErrors =
            RunLineErrors(std::exchange(LineErrorsAtStart, std::nullopt), ComPortLineErrors(port));
        CloseComPort(port);
        ComHandle = INVALID_HANDLE_VALUE;
        if (ReadThread && WriteThread) {
            ReadThread->StopAndWait();
            WriteThread->StopAndWait();
            end.ReaderRanToStop = !ReadThread->TimedOut();
            end.Written = WriteThread->Total();
            end.Read = ReadThread->Total();
            end.Reader = ReadThread->Figures();
            // What a drain that did not decide, or that ran out of time, leaves owed may yet
            // have been on its way.
            end.LineStillBusy = writerEnded ? !Final(ReadThread->DrainEnded()) : heldBackBusy;
        }
    }
    ReadThread.reset();
    WriteThread.reset();
    PortWentAway = false;
    return end;
}

TRunEnd StopRun() {
    const PortHandle port = ComHandle;
    const std::string sharing =
        port != INVALID_HANDLE_VALUE ? OneLine(ComPortSharingNote(port)) : std::string();
    TRunEnd end = EndRun();
    end.Sharing = sharing;
    return end;
}

namespace {

// Destroyed before the workers above: a program that ends without Stop still closes the port
// before it waits for them, so a write that the line holds back cannot keep it from ending.
struct TEndRunAtExit {
    TEndRunAtExit() = default;
    TEndRunAtExit(const TEndRunAtExit&) = delete;
    TEndRunAtExit& operator=(const TEndRunAtExit&) = delete;
    ~TEndRunAtExit() { EndRun(); }
} EndRunAtExit;

} // namespace
