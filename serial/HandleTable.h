// What the platform implementations share: the table behind PortHandle, and when a rate counts
// as taken.
#pragma once

#include "SerBlocking.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

// Hands out a fresh number for every port opened in the process. An operation
// holds a shared reference to its port for as long as it runs, so a close from
// another thread never frees the port under it, and the operating system's
// descriptor is released only once the last operation has let go of it.
template <typename Port> class HandleTable {
public:
    PortHandle Add(std::shared_ptr<Port> port) {
        std::lock_guard guard(lock_);
        const PortHandle handle = next_++;
        ports_.emplace(handle, std::move(port));
        return handle;
    }

    std::shared_ptr<Port> Find(PortHandle handle) const {
        std::lock_guard guard(lock_);
        const auto it = ports_.find(handle);
        return it == ports_.end() ? nullptr : it->second;
    }

    std::shared_ptr<Port> Remove(PortHandle handle) {
        std::lock_guard guard(lock_);
        const auto it = ports_.find(handle);
        if (it == ports_.end())
            return nullptr;
        auto port = std::move(it->second);
        ports_.erase(it);
        return port;
    }

private:
    mutable std::mutex lock_;
    std::unordered_map<PortHandle, std::shared_ptr<Port>> ports_;
    PortHandle next_ = 1;
};

// Drivers round a rate to one their clock divides into, and a UART copes with a few percent
// between the two ends, so a rate that close is the rate asked for.
inline bool RateTaken(std::int64_t asked, std::int64_t actual) {
    const std::int64_t off = actual > asked ? actual - asked : asked - actual;
    return asked > 0 && off * 100 <= asked * 3;
}
