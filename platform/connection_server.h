// The accept loop both network services share: one detached thread per
// connection, a cap on how many are served at once, and no busy spinning.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/sockets.h"

namespace kestrune::platform {

// How long the loop pauses after a failed accept (out of descriptors, say)
// before it tries again, so that a lasting failure does not take a core.
constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{20};

// Counts the connections being served, up to a fixed capacity. Thread-safe.
class ConnectionSlots {
public:
    explicit ConnectionSlots(size_t max_in_use) : capacity(max_in_use) {}

    bool try_acquire();  // false when all slots are taken
    void release();
    void wait_until_idle();  // returns once no slot is held
    size_t in_use();

private:
    std::mutex mutex;
    std::condition_variable idle;
    const size_t capacity;
    size_t used = 0;
};

// Accepts on `listener` for as long as `running` reads true; the flag is
// tested before every accept, and wake_listener ends a waiting accept.
// Every accepted connection is handed to `serve` on a detached thread of its
// own, holding one of `slots` until `serve` returns; `serve` owns the
// connection and closes it. A thread that has served a connection waits a
// short while for the next one before it ends, and may outlive this call,
// but never calls `serve` again once its slot is released and no connection
// is left for it. A connection is closed at once, unserved, when it arrives
// after `running` went false, when every slot is taken, or when no thread
// can be started for it.
void serve_connections(SOCKET listener, const std::atomic<bool>& running, ConnectionSlots& slots,
                       const std::function<void(SOCKET)>& serve);

}  // namespace kestrune::platform
