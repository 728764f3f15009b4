// Drives the real BremBurnin.exe from outside, as a user at a Windows desktop does: keys go in
// through the system's input queue, the log and the error box are read through the clipboard,
// and the frame is measured by the window manager's own rectangle. Run under Wine in a virtual
// desktop, which draws the frames itself, with a loop-back plug as COM5 and no port as COM7.
//
//     window_check <BremBurnin.exe> window     the window, a test, the errors, and the ends
//     window_check <BremBurnin.exe> installed  the window comes up, and closes on request
//
// With BREM_SHOT_FILE set, the check asks for a screenshot once a test is in the log: it
// creates that file and waits until the harness has removed it.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int failures = 0;

void Check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

// Waits until `done` holds, looking every 50 ms; false once `limit` has passed.
bool WaitFor(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (const wchar_t c : text)
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

std::wstring Caption(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

// The process's visible top-level window with this caption, or none.
HWND FindWindowOf(DWORD pid, const std::wstring& caption) {
    struct Search {
        DWORD pid;
        const std::wstring* caption;
        HWND found;
    } search{pid, &caption, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->pid && IsWindowVisible(window) && Caption(window) == *s->caption) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void Keys(std::initializer_list<WORD> chord) {
    std::vector<INPUT> inputs;
    for (const WORD key : chord) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        inputs.push_back(input);
    }
    for (auto it = chord.end(); it != chord.begin();) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *--it;
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    // The window takes its input from its own queue: give it the time a typist would.
    std::this_thread::sleep_for(150ms);
}

void Press(WORD key, int times = 1) {
    for (int i = 0; i < times; ++i)
        Keys({key});
}

bool SetClipboard(const std::wstring& text) {
    if (!OpenClipboard(nullptr))
        return false;
    EmptyClipboard();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
    return true;
}

std::wstring Clipboard() {
    std::wstring text;
    if (!OpenClipboard(nullptr))
        return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        text = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

// The focused field's text replaced, as a user pastes it.
void Type(const std::wstring& text) {
    SetClipboard(text);
    Keys({VK_CONTROL, 'A'});
    Keys({VK_CONTROL, 'V'});
}

std::vector<std::string> Lines(const std::wstring& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const wchar_t c : text) {
        if (c == L'\r')
            continue;
        if (c == L'\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c < 0x80 ? static_cast<char>(c) : '?';
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string joined;
    for (const auto& line : lines)
        joined += (&line == &lines.front() ? "" : "|") + line;
    return joined;
}

struct Tool {
    PROCESS_INFORMATION process{};
    HWND window = nullptr;

    explicit Tool(const std::wstring& exe) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring command = L"\"" + exe + L"\"";
        if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process)) {
            Check(false, "the tool starts (" + Narrow(exe) + ": error " +
                             std::to_string(GetLastError()) + ")");
            return;
        }
        WaitFor([this] { return (window = FindWindowOf(process.dwProcessId, L"BremTest")); }, 60s);
        Check(window != nullptr, "a window captioned \"BremTest\" comes up");
        if (window == nullptr)
            return;
        // The window fits itself to the frame for a while after it is shown: wait until its
        // rectangle has stayed the same for a second.
        RECT last{};
        auto still = Clock::now();
        WaitFor(
            [&] {
                RECT now{};
                GetWindowRect(window, &now);
                if (std::memcmp(&now, &last, sizeof now) != 0) {
                    last = now;
                    still = Clock::now();
                }
                return Clock::now() - still > 1s;
            },
            10s);
        SetForegroundWindow(window);
        WaitFor([this] { return GetForegroundWindow() == window; }, 5s);
    }

    ~Tool() {
        if (process.hProcess == nullptr)
            return;
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, 10000);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    // The log as its own copy command gives it, from the focus on Start: Tab, Tab reach it.
    std::vector<std::string> Log(int tabsToLog) {
        Press(VK_TAB, tabsToLog);
        SetClipboard(L"");
        Keys({VK_CONTROL, 'A'});
        Keys({VK_CONTROL, 'C'});
        const std::vector<std::string> lines = Lines(Clipboard());
        // The caret to the end, which leaves nothing selected.
        Keys({VK_CONTROL, VK_END});
        // Back to the COM field: the log, Stop, Start, the time-out, Baud, COM.
        Keys({VK_SHIFT, VK_TAB});
        Keys({VK_SHIFT, VK_TAB});
        Keys({VK_SHIFT, VK_TAB});
        Keys({VK_SHIFT, VK_TAB});
        Keys({VK_SHIFT, VK_TAB});
        return lines;
    }

    // Waits for the process to end; its exit status, or -1 if it did not end in time.
    long Ended(Clock::duration limit) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
        if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0)
            return -1;
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        return static_cast<long>(status);
    }
};

// Tabs from the COM field to Start: Baud, the time-out, Start.
constexpr int FieldToStart = 3;

// From COM to Start, then Space: what a user does with the keyboard alone.
void StartFromPortField() {
    Press(VK_TAB, FieldToStart);
    Press(VK_SPACE);
}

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
    WaitFor([&] { return (box = FindWindowOf(tool.process.dwProcessId, L"Bremburnin")); }, 10s);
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
// with status 0.
void CheckEndDuringATest(const std::wstring& exe, const std::string& how,
                         const std::function<void(Tool&)>& end) {
    Tool tool(exe);
    if (tool.window == nullptr)
        return;
    Type(L"5");
    StartFromPortField();
    std::this_thread::sleep_for(1s);
    end(tool);
    Check(tool.Ended(10s) == 0, "ended by " + how + " during a test, with status 0");
}

void CheckWindow(const std::wstring& exe) {
    {
        Tool tool(exe);
        if (tool.window == nullptr)
            return;
        RECT outer{};
        GetWindowRect(tool.window, &outer);
        const int width = outer.right - outer.left;
        const int height = outer.bottom - outer.top;
        RECT client{};
        GetClientRect(tool.window, &client);
        POINT origin{0, 0};
        ClientToScreen(tool.window, &origin);
        Check(width == 521 && height == 244,
              "outer size 521 x 244 with the frame (" + std::to_string(width) + " x " +
                  std::to_string(height) + "; client " + std::to_string(client.right) + " x " +
                  std::to_string(client.bottom) + " at " + std::to_string(origin.x) + ", " +
                  std::to_string(origin.y) + ")");
        const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
        const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
        Check(outer.left == (screenWidth - 521) / 2 && outer.top == (screenHeight - 244) / 2,
              "centred on the " + std::to_string(screenWidth) + " x " +
                  std::to_string(screenHeight) + " screen (at " + std::to_string(outer.left) +
                  ", " + std::to_string(outer.top) + ")");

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
        Type(L"5");
        StartFromPortField();
        std::this_thread::sleep_for(2s);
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
    const std::string mode = argc == 3 ? argv[2] : "";
    if (mode != "window" && mode != "installed") {
        std::fprintf(stderr, "usage: window_check <BremBurnin.exe> window|installed\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::wstring exe(path.begin(), path.end());
    if (mode == "window")
        CheckWindow(exe);
    else
        CheckInstalled(exe);
    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
    return failures == 0 ? 0 : 1;
}
