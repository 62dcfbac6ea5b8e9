#include "platform/connection_server.h"

#include <system_error>
#include <thread>

#include "platform/listener.h"

namespace kestrune::platform {

bool ConnectionSlots::try_acquire() {
    std::lock_guard<std::mutex> lock(mutex);
    if (used >= capacity) return false;
    ++used;
    return true;
}

void ConnectionSlots::release() {
    // Notified under the lock: a waiter may destroy the slots as soon as it
    // sees zero, and this thread must not touch them after unlocking.
    std::lock_guard<std::mutex> lock(mutex);
    --used;
    if (used == 0) idle.notify_all();
}

void ConnectionSlots::wait_until_idle() {
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [this] { return used == 0; });
}

size_t ConnectionSlots::in_use() {
    std::lock_guard<std::mutex> lock(mutex);
    return used;
}

void serve_connections(SOCKET listener, const std::atomic<bool>& running, ConnectionSlots& slots,
                       const std::function<void(SOCKET)>& serve) {
    while (running.load()) {
        const SOCKET connection = accept_connection(listener);
        if (connection == INVALID_SOCKET) {
            if (running.load()) std::this_thread::sleep_for(ACCEPT_RETRY_DELAY);
            continue;
        }
        if (!running.load() || !slots.try_acquire()) {
            closesocket(connection);
            continue;
        }
        try {
            std::thread([&slots, serve, connection] {
                serve(connection);
                slots.release();
            }).detach();
        } catch (const std::system_error&) {
            slots.release();
            closesocket(connection);
        }
    }
}

}  // namespace kestrune::platform
