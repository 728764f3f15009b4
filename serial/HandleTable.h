// The table behind PortHandle, shared by the platform implementations.
#pragma once

#include "SerBlocking.h"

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
