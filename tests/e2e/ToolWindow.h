// The tool's window driven from outside, as a user at a Windows desktop drives it: keys go in
// through the system's input queue, and text comes back through the clipboard.
#pragma once

#include "WineCheck.h"

#include <initializer_list>
#include <string>
#include <vector>

std::wstring Caption(HWND window);

// The process's visible top-level window with this caption, other than `other`, or none.
HWND FindWindowOf(DWORD pid, const std::wstring& caption, HWND other = nullptr);

// The keys of `chord` pressed in order and released in reverse, once the window that has the
// keyboard has taken them.
void Keys(std::initializer_list<WORD> chord);
void Press(WORD key, int times = 1);

bool SetClipboard(const std::wstring& text);
std::wstring Clipboard();
// The focused field's text replaced, as a user pastes it.
void Type(const std::wstring& text);

// The lines of `text`, with anything beyond ASCII as '?'.
std::vector<std::string> Lines(const std::wstring& text);
// The lines joined by '|'.
std::string Joined(const std::vector<std::string>& lines);

// The tool started as a user starts it, with its window up, still and in front.
struct Tool {
    PROCESS_INFORMATION process{};
    HWND window = nullptr;

    // Starts the program `exe`, or the one that the shortcut `exe` (a .lnk) names, in the folder
    // it names, as Explorer does when the shortcut is clicked.
    explicit Tool(const std::wstring& exe);
    ~Tool();
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    // The log as its own copy command gives it, from the focus on Start: Tab, Tab reach it.
    std::vector<std::string> Log(int tabsToLog);

    // Waits for the process to end; its exit status, or -1 if it did not end in time.
    long Ended(Clock::duration limit);
};

// From COM to Start, then Space: what a user does with the keyboard alone.
void StartFromPortField();
