// The loop-back plug under Wine, which the test harness (tests/harness/wine-tests.sh) runs and
// links as a COM port, since a Windows program cannot start it. The harness tells the test:
// - BREM_WINE_COM: the port's number;
// - BREM_WINE_LINK: the link, as a Windows path, which the plug removes as it ends;
// - BREM_PLUG_ARGS: the plug's options, separated by spaces;
// - BREM_WINE_WANTS: the words that begin the skip reason of a test that wants a plug with other
//   options, which then follow them in quotes; the harness runs that test again against a plug
//   with those options.
#include "LoopPlug.h"

#include "SerBlocking.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

std::vector<std::string> Words(const char* text) {
    std::istringstream words(text == nullptr ? "" : text);
    std::vector<std::string> split;
    for (std::string word; words >> word;)
        split.push_back(word);
    return split;
}

} // namespace

struct LoopPlug::Running {
    std::filesystem::path link;
};

LoopPlug::LoopPlug(std::vector<std::string> options) : options_(std::move(options)) {
    const char* port = std::getenv("BREM_WINE_COM");
    const char* link = std::getenv("BREM_WINE_LINK");
    const char* wants = std::getenv("BREM_WINE_WANTS");
    if (port == nullptr || link == nullptr || wants == nullptr) {
        unavailable_ = "runs under the Wine harness, which provides the plug "
                       "(tests/harness/wine-tests.sh)";
    } else if (Words(std::getenv("BREM_PLUG_ARGS")) != options_) {
        unavailable_ = std::string(wants) + " '" + Joined() + "'";
    } else {
        running_ = std::make_unique<Running>(Running{link});
        device_ = ComPortDeviceName(std::atoi(port));
        fieldText_ = port;
    }
}

LoopPlug::~LoopPlug() = default;

bool LoopPlug::WaitForExit(std::chrono::milliseconds limit) {
    if (!running_)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::filesystem::exists(running_->link)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<PlugCounts> LoopPlug::Stop() {
    return std::nullopt;
}
