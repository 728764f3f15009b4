// The tool's window driven from outside (ToolWindow.h).
#include "ToolWindow.h"

#include <cstring>

std::wstring Caption(HWND window) {
    // The buffer is zeroed, so a window without text gives an empty string; longer captions are
    // cut to 255 characters.
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

HWND FindWindowOf(DWORD pid, const std::wstring& caption, HWND other) {
    // EnumWindows hands its captureless callback one LPARAM, so the criteria and the result travel
    // together through this struct's address.
    struct Search {
        DWORD pid;
        const std::wstring* caption;
        HWND other;
        HWND found;
    } search{pid, &caption, other, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->pid && window != s->other && IsWindowVisible(window) &&
                Caption(window) == *s->caption) {
                s->found = window;
                // FALSE stops the enumeration at the first match, so with several matches the one
                // enumerated first wins.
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
    // Releases are added in reverse, so {VK_CONTROL, 'A'} becomes Ctrl down, A down, A up, Ctrl
    // up, all handed to one SendInput call.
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

void Press(WORD key, int times) {
    for (int i = 0; i < times; ++i)
        Keys({key});
}

bool SetClipboard(const std::wstring& text) {
    if (!OpenClipboard(nullptr))
        return false;
    EmptyClipboard();
    // The size counts the terminating null: "ab" takes (2 + 1) * 2 = 6 bytes.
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
        // The text is copied into the string before the unlock, because the pointer holds only
        // while the memory is locked.
        text = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

void Type(const std::wstring& text) {
    // Ctrl+A selects the whole field first, so the paste replaces its text instead of inserting at
    // the caret; the clipboard is left holding `text`.
    SetClipboard(text);
    Keys({VK_CONTROL, 'A'});
    Keys({VK_CONTROL, 'V'});
}

std::vector<std::string> Lines(const std::wstring& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const wchar_t c : text) {
        // Both "\r\n" and "\n" end a line; a final newline adds no empty line, so "a\r\nb\n" gives
        // {"a", "b"}, while "a\n\n" gives {"a", ""}.
        if (c == L'\r')
            continue;
        if (c == L'\n') {
            lines.push_back(line);
            line.clear();
        } else {
            // Each UTF-16 unit beyond ASCII becomes one '?', so a surrogate pair gives two.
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

Tool::Tool(const std::wstring& exe) {
    std::wstring program = exe;
    std::wstring folder;
    // Only a name ending in lowercase ".lnk" is resolved; any other name is started as a program
    // itself.
    if (exe.size() > 4 && exe.compare(exe.size() - 4, 4, L".lnk") == 0 &&
        !ResolveShortcut(exe, program, folder)) {
        Check(false, "the shortcut " + Narrow(exe) + " names a program");
        return;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The quoted program becomes the first argument, so a path with spaces stays whole;
    // CreateProcessW may write into this buffer, hence data() on a non-const string.
    std::wstring command = L"\"" + program + L"\"";
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        Check(false, "the tool starts (" + Narrow(program) + ": error " +
                         std::to_string(GetLastError()) + ")");
        return;
    }
    // The assignment inside the lambda keeps each attempt in `window`, so afterwards it holds the
    // window found or null after 60 s.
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
            // The first reading differs from the zeroed `last` and starts the clock; the wait ends
            // after a second without change, or after 10 s regardless.
            if (std::memcmp(&now, &last, sizeof now) != 0) {
                last = now;
                still = Clock::now();
            }
            return Clock::now() - still > 1s;
        },
        10s);
    // Keys go to whichever window has the keyboard, so the constructor returns only once this one
    // is in front or 5 s have passed.
    SetForegroundWindow(window);
    WaitFor([this] { return GetForegroundWindow() == window; }, 5s);
}

Tool::~Tool() {
    if (process.hProcess == nullptr)
        return;
    // A process still running is ended with exit code 1 and given up to 10 s to go; one already
    // ended keeps its own code.
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

std::vector<std::string> Tool::Log(int tabsToLog) {
    Press(VK_TAB, tabsToLog);
    // Clearing the clipboard first makes a copy that failed give no lines instead of text left
    // from before.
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

long Tool::Ended(Clock::duration limit) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    // A time-out or a failed wait gives -1; otherwise the result is the code that
    // GetExitCodeProcess reports.
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0)
        return -1;
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<long>(status);
}

void StartFromPortField() {
    // Baud, the time-out, Start.
    Press(VK_TAB, 3);
    // Space presses Start, which has the focus after the three tabs.
    Press(VK_SPACE);
}
