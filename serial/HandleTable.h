// The table behind PortHandle, which each platform's file fills with its own class Port.
#pragma once

#include "SerBlocking.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

// Hands out a fresh number for every port opened in the process (each with Rate() and WakeAll()).
// An operation holds a shared reference to its port for as long as it runs, so a close from
// another thread never frees the port under it, and the operating system's descriptor is
// released only once the last operation has let go of it.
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

    PortRate Rate(PortHandle handle) const {
        const auto port = Find(handle);
        return port ? port->Rate() : PortRate{};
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
template <typename Port> HandleTable<Port>& Ports() {
    static auto* const table = new HandleTable<Port>;
    return *table;
}
