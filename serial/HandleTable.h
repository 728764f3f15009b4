// The table behind PortHandle, which each platform's open fills with its own kind of Port.
#pragma once

#include "Port.h"
#include "SerBlocking.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

// Hands out a fresh number for every port opened in the process. An operation holds a shared
// reference to its port for as long as it runs, so a close from another thread never frees the
// port under it, and the operating system's descriptor is released only once the last operation
// has let go of it.
class HandleTable {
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

    // The port as the platform's own kind, the only kind its open puts in the table.
    template <typename Kind> std::shared_ptr<Kind> Find(PortHandle handle) const {
        return std::static_pointer_cast<Kind>(Find(handle));
    }

    // The port itself goes with the last operation that still holds it.
    bool Close(PortHandle handle) {
        const auto port = Remove(handle);
        if (!port)
            return false;
        port->WakeAll();
        return true;
    }

private:
    std::shared_ptr<Port> Remove(PortHandle handle) {
        std::lock_guard guard(lock_);
        const auto it = ports_.find(handle);
        if (it == ports_.end())
            return nullptr;
        auto port = std::move(it->second);
        ports_.erase(it);
        return port;
    }

    mutable std::mutex lock_;
    std::unordered_map<PortHandle, std::shared_ptr<Port>> ports_;
    PortHandle next_ = 1;
};

// Never destroyed: a program that ends without Stop closes its port from a static destructor,
// which may run after the table's would have.
inline HandleTable& Ports() {
    static auto* const table = new HandleTable;
    return *table;
}
