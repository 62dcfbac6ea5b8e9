#include "platform/connection_server.h"

#include <deque>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/listener.h"

namespace kestrune::platform {
namespace {

// A thread that has served its connection waits this long for the next one
// before it ends. Starting a thread costs many times more than waking one,
// so under load connections are handed to waiting threads; each connection
// still has a thread of its own while it is served.
constexpr std::chrono::seconds WORKER_LINGER{2};

class Workers : public std::enable_shared_from_this<Workers> {
public:
    Workers(ConnectionSlots& connection_slots, std::function<void(SOCKET)> serve_connection)
        : slots(connection_slots), serve(std::move(serve_connection)) {}

    // Hands `connection` to a waiting thread or starts one for it; false when
    // no thread could be started.
    bool dispatch(SOCKET connection) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (waiting > pending.size()) {
                pending.push_back(connection);
                ready.notify_one();
                return true;
            }
        }
        try {
            std::thread([self = shared_from_this(), connection] { self->work(connection); }).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

private:
    void work(SOCKET connection) {
        for (;;) {
            serve(connection);
            // The last touch of the slots: their owner may go once they are idle.
            slots.release();
            std::unique_lock<std::mutex> lock(mutex);
            ++waiting;
            const bool handed = ready.wait_for(lock, WORKER_LINGER, [this] { return !pending.empty(); });
            --waiting;
            if (!handed) return;
            connection = pending.front();
            pending.pop_front();
        }
    }

    ConnectionSlots& slots;
    const std::function<void(SOCKET)> serve;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<SOCKET> pending;  // handed over, not yet taken by a waiting thread
    size_t waiting = 0;          // threads waiting for a connection
};

}  // namespace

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
    // Shared with the threads it starts, which may outlive this loop.
    const auto workers = std::make_shared<Workers>(slots, serve);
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
        if (!workers->dispatch(connection)) {
            slots.release();
            closesocket(connection);
        }
    }
}

}  // namespace kestrune::platform
