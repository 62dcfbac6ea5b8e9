// The connections a service holds at once, up to a capacity, and the choice
// of which one gives way when a newcomer finds every slot taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/connection.h"

namespace kestrune::platform {

// Thread-safe. A held connection must be released before it is destroyed:
// the slots may interrupt it from another thread until then.
class ConnectionSlots {
public:
    explicit ConnectionSlots(size_t max_in_use) : capacity(max_in_use) {}

    // Holds `connection` in a free slot; false when all are taken.
    bool try_acquire(Connection& connection);

    // When every slot is taken, interrupts the held connection that has idled
    // longest (Connection::idles_longer_than) and waits up to `limit` for a
    // slot to come free; then holds `connection` in it. False when no slot
    // came free in time.
    bool acquire_in_place_of_idlest(Connection& connection, std::chrono::milliseconds limit);

    void release(Connection& connection);
    void wait_until_idle();  // returns once no slot is held
    size_t in_use();

    // Applies to later acquisitions; connections held now keep their slots.
    void set_capacity(size_t max_in_use);

private:
    std::mutex mutex;
    std::condition_variable freed;
    size_t capacity;
    std::vector<Connection*> held;
};

}  // namespace kestrune::platform
