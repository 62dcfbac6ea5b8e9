#include "platform/connection_server.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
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
    Workers(ConnectionSlots& connection_slots, std::function<void(Connection&)> serve_connection)
        : slots(connection_slots), serve(std::move(serve_connection)) {}

    // Hands `connection`, which holds a slot, to a waiting thread or starts
    // one for it. Throws when neither can be done; `connection` then stays
    // with the caller.
    void dispatch(std::unique_ptr<Connection>& connection) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (waiting > pending.size()) {
                pending.push_back(std::move(connection));
                ready.notify_one();
                return;
            }
        }
        // The thread takes ownership only once it has started; if starting
        // it throws, the caller still owns the connection.
        Connection* handed = connection.get();
        std::thread([self = shared_from_this(), handed] { self->work(std::unique_ptr<Connection>(handed)); }).detach();
        (void)connection.release();
    }

private:
    void work(std::unique_ptr<Connection> connection) {
        for (;;) {
            serve(*connection);
            // The last touch of the slots: their owner may go once they are idle.
            slots.release(*connection);
            connection.reset();
            std::unique_lock<std::mutex> lock(mutex);
            ++waiting;
            const bool handed = ready.wait_for(lock, WORKER_LINGER, [this] { return !pending.empty(); });
            --waiting;
            if (!handed) return;
            connection = std::move(pending.front());
            pending.pop_front();
        }
    }

    ConnectionSlots& slots;
    const std::function<void(Connection&)> serve;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::unique_ptr<Connection>> pending;  // handed over, not yet taken by a waiting thread
    size_t waiting = 0;                               // threads waiting for a connection
};

bool acquire_slot(ConnectionSlots& slots, WhenFull when_full, Connection& connection) {
    if (slots.try_acquire(connection)) return true;
    return when_full == WhenFull::replace_idlest && slots.acquire_in_place_of_idlest(connection, DISPLACE_WAIT);
}

// Any failure (no memory, no thread) closes this one connection only: the
// socket's owner closes it as the exception unwinds.
void start_connection(OwnedSocket accepted, ConnectionSlots& slots, WhenFull when_full, Workers& workers) {
    auto connection = std::make_unique<Connection>(std::move(accepted));
    if (!acquire_slot(slots, when_full, *connection)) return;
    try {
        workers.dispatch(connection);
    } catch (...) {
        slots.release(*connection);
        throw;
    }
}

}  // namespace

void serve_connections(SOCKET listener, const std::atomic<bool>& running, ConnectionSlots& slots, WhenFull when_full,
                       const std::function<void(Connection&)>& serve) {
    // Shared with the threads it starts, which may outlive this loop.
    const auto workers = std::make_shared<Workers>(slots, serve);
    while (running.load()) {
        OwnedSocket accepted(accept_connection(listener));
        if (!accepted.valid()) {
            if (running.load()) std::this_thread::sleep_for(ACCEPT_RETRY_DELAY);
            continue;
        }
        if (!running.load()) continue;
        try {
            start_connection(std::move(accepted), slots, when_full, *workers);
        } catch (...) {
            // Nothing to do: the connection that failed to start is closed.
        }
    }
}

}  // namespace kestrune::platform
