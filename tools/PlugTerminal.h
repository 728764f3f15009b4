// The plug's side of its pseudo-terminal, and the signals that end it.
#pragma once

#include <string>

// The master side of a new raw terminal in packet mode, and the path of the terminal.
struct PlugTerminal {
    int master = -1;
    std::string path;
};

// Reports the failed call `what` with errno, and exits with status 1.
[[noreturn]] void Fail(const char* what);

// Holds SIGINT and SIGTERM back from now on, and gives a descriptor to poll for them.
int HoldStopSignals();

PlugTerminal OpenTerminal();

// Names the terminal `link` too, replacing a symbolic link of that name.
void LinkTerminal(const std::string& link, const std::string& path);

// Removes `link` if it still names the terminal at `path`.
void RemoveLink(const std::string& link, const std::string& path);
