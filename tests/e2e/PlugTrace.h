// What the loop-back plug saw the tool do to its port, from the plug's trace (--trace), whose
// file the harness names in BREM_PLUG_LOG: the tool began sending, flushed the port, closed it.
#pragma once

#include "WineCheck.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

class PlugTrace {
public:
    // From what the plug has written so far on.
    PlugTrace() : path_(Path()) { from_ = Read(0).size(); }

    // The far side's lines written since, without the plug's name.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        const std::string text = Read(from_);
        const std::string prefix = "loopplug: the far side ";
        std::size_t at = 0;
        for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            if (text.compare(at, prefix.size(), prefix) == 0)
                lines.push_back(text.substr(at + prefix.size(), end - at - prefix.size()));
        }
        return lines;
    }

    // Waits up to `limit` for the lines to come to one that begins with each of `steps` in turn.
    bool WaitFor(const std::vector<std::string>& steps, Clock::duration limit) const {
        return ::WaitFor(
            [&] {
                std::size_t step = 0;
                for (const std::string& line : Lines())
                    step += step < steps.size() && line.rfind(steps[step], 0) == 0;
                return step == steps.size();
            },
            limit);
    }

private:
    static std::string Path() {
        const char* path = std::getenv("BREM_PLUG_LOG");
        return path == nullptr ? std::string() : path;
    }

    std::string Read(std::size_t from) const {
        std::ifstream file(path_, std::ios::binary);
        file.seekg(static_cast<std::streamoff>(from));
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    std::string path_;
    std::size_t from_ = 0;
};
