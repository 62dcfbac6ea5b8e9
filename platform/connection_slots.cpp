#include "platform/connection_slots.h"

#include <algorithm>

namespace kestrune::platform {

bool ConnectionSlots::try_acquire(Connection& connection) {
    std::lock_guard<std::mutex> lock(mutex);
    if (held.size() >= capacity) return false;
    held.push_back(&connection);
    return true;
}

bool ConnectionSlots::acquire_in_place_of_idlest(Connection& connection, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    if (held.size() >= capacity && !held.empty()) {
        // Interrupted under the lock: its owner cannot release, and so cannot
        // close it, before this returns.
        const auto idlest = std::max_element(held.begin(), held.end(), [](const Connection* a, const Connection* b) {
            return b->idles_longer_than(*a);
        });
        (*idlest)->interrupt();
    }
    if (!freed.wait_for(lock, limit, [this] { return held.size() < capacity; })) return false;
    held.push_back(&connection);
    return true;
}

void ConnectionSlots::release(Connection& connection) {
    // Notified under the lock: a waiter may destroy the slots as soon as it
    // sees none held, and this thread must not touch them after unlocking.
    std::lock_guard<std::mutex> lock(mutex);
    held.erase(std::find(held.begin(), held.end(), &connection));
    freed.notify_all();
}

void ConnectionSlots::wait_until_idle() {
    std::unique_lock<std::mutex> lock(mutex);
    freed.wait(lock, [this] { return held.empty(); });
}

size_t ConnectionSlots::in_use() {
    std::lock_guard<std::mutex> lock(mutex);
    return held.size();
}

void ConnectionSlots::set_capacity(size_t max_in_use) {
    std::lock_guard<std::mutex> lock(mutex);
    capacity = max_in_use;
}

}  // namespace kestrune::platform
