// Drives the real BremBurnin.exe from outside, as a user at a Windows desktop does: keys go in
// through the system's input queue, the log and the error box are read through the clipboard,
// and the frame is measured by the window manager's own rectangle. Run under Wine in a virtual
// desktop, which draws the frames itself, with a loop-back plug as COM5 and no port as COM7.
//
//     window_check <BremBurnin.exe> window     the window, a test, the errors, and the ends
//     window_check <BremBurnin.exe> installed  the window comes up, and closes on request; the
//                                              program may be named by its Start-menu shortcut
//     window_check <file.exe> version          the file names its product, maker and version
//
// With BREM_SHOT_FILE set, the check asks for a screenshot once a test is in the log: it
// creates that file and waits until the harness has removed it.
#include "PlugTrace.h"
#include "ToolWindow.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// The error box that a click on Start gives with `port` and `baud`: its caption must be the
// application's title and its text `message`.
void CheckErrorBox(Tool& tool, const std::wstring& port, const std::wstring& baud,
                   const std::string& message) {
    Type(port);
    Press(VK_TAB);
    Type(baud);
    Press(VK_TAB, 2);
    Press(VK_SPACE);
    HWND box = nullptr;
    // Not the application window, which carries the title too.
    const HWND application = GetWindow(tool.window, GW_OWNER);
    WaitFor(
        [&] { return (box = FindWindowOf(tool.process.dwProcessId, L"Bremburnin", application)); },
        10s);
    Check(box != nullptr,
          "an error box captioned \"Bremburnin\" for " + Narrow(port) + "/" + Narrow(baud));
    if (box == nullptr)
        return;
    // A message box copies its caption and text as Windows' own boxes do.
    SetClipboard(L"");
    std::vector<std::string> copied;
    // The box may still be taking its focus when the first copy comes.
    WaitFor(
        [&] {
            Keys({VK_CONTROL, 'C'});
            copied = Lines(Clipboard());
            return !copied.empty();
        },
        10s);
    bool found = false;
    for (const auto& line : copied)
        found = found || line == message;
    Check(found, "the box says \"" + message + "\" (" + Joined(copied) + ")");
    Press(VK_RETURN);
    Check(WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); }, 10s),
          "Enter closes the box");
    // Back to COM from Start: the time-out, Baud, COM; Baud as it was.
    Keys({VK_SHIFT, VK_TAB});
    Keys({VK_SHIFT, VK_TAB});
    Type(L"19200");
    Keys({VK_SHIFT, VK_TAB});
}

// Sets the decimal separator of the regional settings and announces it, as Control Panel does.
void SetDecimalSeparator(const wchar_t* separator) {
    SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator);
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
}

void RequestScreenshot() {
    const char* file = std::getenv("BREM_SHOT_FILE");
    if (file == nullptr)
        return;
    std::FILE* request = std::fopen(file, "w");
    if (request != nullptr)
        std::fclose(request);
    Check(WaitFor([file] { return !std::filesystem::exists(file); }, 30s), "screenshot taken");
}

// Starts the tool, starts a test on COM5, ends the program by `end`, and checks that it ended
// with status 0 and that the test was stopped first: the tool flushes the port as Stop closes
// it, and a process that merely ends closes it without.
void CheckEndDuringATest(const std::wstring& exe, const std::string& how,
                         const std::function<void(Tool&)>& end) {
    Tool tool(exe);
    if (tool.window == nullptr)
        return;
    const PlugTrace trace;
    Type(L"5");
    StartFromPortField();
    Check(trace.WaitFor({"began sending"}, 30s), "a test runs on COM5 before " + how);
    end(tool);
    Check(tool.Ended(10s) == 0, "ended by " + how + " during a test, with status 0");
    Check(trace.WaitFor({"began sending", "flushed", "closed the port"}, 10s),
          "the plug saw the test stopped by " + how + " (" + Joined(trace.Lines()) + ")");
}

// The window's outer rectangle on the 1920 x 1080 desktop, with Wine's fonts: 521 x 244 times the
// pixels per inch over 96 and the text height over 13 (16 at 96, 20 above), centred.
void CheckOuterRectangle(HWND window) {
    struct Expected {
        UINT dpi;
        RECT outer;
    };
    constexpr Expected kOuter[] = {{96, {639, 390, 1280, 690}}, {144, {359, 258, 1561, 821}}};
    // The screen's, which the tool takes too: another process's window answers for its own.
    const UINT dpi = GetDpiForSystem();
    RECT outer{};
    GetWindowRect(window, &outer);
    const Expected* expected = nullptr;
    for (const Expected& row : kOuter)
        expected = row.dpi == dpi ? &row : expected;
    Check(expected != nullptr && EqualRect(&outer, &expected->outer),
          "at " + std::to_string(dpi) + " dpi the outer rectangle is " +
              (expected ? RectText(expected->outer) : std::string("known")) + " (" +
              RectText(outer) + ")");
}

// Windows gives a taskbar button, captioned as the window is, to each visible top-level window
// that no other owns and that is no tool window: the program's is its application window's,
// which owns the form, and shows the application's title. Minimising the form minimises the
// program, and restoring that from the taskbar brings the form back.
void CheckTaskbarButton(HWND form) {
    const HWND application = GetWindow(form, GW_OWNER);
    const bool button = application != nullptr && IsWindowVisible(application) &&
                        GetWindow(application, GW_OWNER) == nullptr &&
                        (GetWindowLongPtrW(application, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) == 0;
    Check(button && Caption(application) == L"Bremburnin",
          "the taskbar button is the application window's, which owns the form, and reads "
          "\"Bremburnin\" (" +
              (application != nullptr ? "\"" + Narrow(Caption(application)) + "\"" : "none") + ")");
    if (application == nullptr)
        return;
    SendMessageW(form, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    Check(WaitFor([&] { return IsIconic(application) && !IsWindowVisible(form); }, 10s),
          "minimising the form minimises the program");
    SendMessageW(application, WM_SYSCOMMAND, SC_RESTORE, 0);
    Check(WaitFor([&] { return !IsIconic(application) && IsWindowVisible(form); }, 10s),
          "restoring the program brings the form back");
}

void CheckWindow(const std::wstring& exe) {
    {
        Tool tool(exe);
        if (tool.window == nullptr)
            return;
        CheckOuterRectangle(tool.window);

        // The focus is in COM: what is typed first lands there, and Start tries COM7.
        Type(L"7");
        StartFromPortField();
        std::vector<std::string> log = tool.Log(2);
        // The failure, and the line after it that says why in the system's words.
        const std::vector<std::string> failed{
            "", "Failed to open COM7.",
            "Not found: there is no such port. Is the adapter plugged in? The COM field lists "
            "the ports there are."};
        Check(log == failed,
              "COM7 with no device: \"Failed to open COM7.\" and why (" + Joined(log) + ")");

        // A whole test through the plug on COM5, ended by Esc.
        const PlugTrace trace;
        Type(L"5");
        StartFromPortField();
        Check(trace.WaitFor({"began sending"}, 30s), "a test runs on COM5");
        Press(VK_ESCAPE);
        log = tool.Log(2);
        const bool workersStarted =
            log.size() == 9 && ((log[4] == "Reading..." && log[5] == "Writing...") ||
                                (log[4] == "Writing..." && log[5] == "Reading..."));
        Check(workersStarted && log[3].empty() &&
                  std::vector<std::string>(log.begin() + 6, log.end()) ==
                      std::vector<std::string>{"Stopping...", "0 mismatches", "Done."},
              "a test on COM5 ended by Esc logs the typical lines (" + Joined(log) + ")");
        RequestScreenshot();

        CheckErrorBox(tool, L"5", L"abc", "'abc' is not a valid integer value.");
        CheckErrorBox(tool, L"/dev/ttyS0", L"19200", "'/dev/ttyS0' is not a valid integer value.");
        // A change of the regional settings is seen while the tool runs: with a decimal comma,
        // the time-out "2.4" is no number.
        SetDecimalSeparator(L",");
        CheckErrorBox(tool, L"5", L"19200", "'2.4' is not a valid floating point value.");
        SetDecimalSeparator(L".");

        CheckTaskbarButton(tool.window);

        PostMessageW(tool.window, WM_CLOSE, 0, 0);
        Check(tool.Ended(10s) == 0, "closed, it ends with status 0");
    }
    // The end of the session stops the running test before the system may end the process.
    CheckEndDuringATest(exe, "the end of the session", [](Tool& tool) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(tool.window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK,
                            10000, &answer);
        SendMessageTimeoutW(tool.window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000,
                            &answer);
        Check(!IsWindow(tool.window) || !IsWindowVisible(tool.window),
              "the end of the session has closed the window by the time it is answered");
    });
    // taskkill without /F asks the window to close: the test stops as on Stop.
    CheckEndDuringATest(exe, "taskkill", [](Tool& tool) {
        const std::string command = "taskkill /PID " + std::to_string(tool.process.dwProcessId);
        std::system(command.c_str());
    });
}

void CheckInstalled(const std::wstring& exe) {
    Tool tool(exe);
    if (tool.window == nullptr)
        return;
    PostMessageW(tool.window, WM_CLOSE, 0, 0);
    Check(tool.Ended(10s) == 0, "closed, it ends with status 0");
}

} // namespace

int main(int argc, char** argv) {
    // Measured in physical pixels, as the tool places its window, and at the tool's scale.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const std::string mode = argc == 3 ? argv[2] : "";
    if (mode != "window" && mode != "installed" && mode != "version") {
        std::fprintf(stderr, "usage: window_check <BremBurnin.exe> window|installed|version\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::wstring exe(path.begin(), path.end());
    if (mode == "window")
        CheckWindow(exe);
    else if (mode == "installed")
        CheckInstalled(exe);
    else
        CheckVersion(exe);
    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
    return failures == 0 ? 0 : 1;
}
