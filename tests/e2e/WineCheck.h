// What the window checks under Wine share: their verdicts, waiting, text, rectangles, and the
// package's checks of the version information and the Start-menu shortcut (PackageCheck.cpp).
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The checks that failed so far.
inline int failures = 0;

// Prints "ok: what" or "FAILED: what", and counts a failure.
inline void Check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

// Waits until `done` holds, looking every 50 ms; false once `limit` has passed.
inline bool WaitFor(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

inline std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (const wchar_t c : text)
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

// "left,top width x height"
inline std::string RectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + " x " + std::to_string(r.bottom - r.top);
}

// What Explorer shows of `file`'s version resource: its version, product and maker.
void CheckVersion(const std::wstring& file);

// The program and the working folder that the shortcut `link` names, read as the shell reads it.
bool ResolveShortcut(const std::wstring& link, std::wstring& program, std::wstring& folder);
