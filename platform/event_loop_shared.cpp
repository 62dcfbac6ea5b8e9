/*
 * Carries out, the same way on every system, tasks queued under a mutex for the loop thread,
 * admitting a newcomer against the capacity, and passing receives, deadlines and finished replies
 * to the connection's handler. deliver and on_deadline both end in advance, which uses the
 * connection's state to choose between waiting for bytes, sending and destroying.
 */
#include <future>
#include <memory>
#include <utility>

#include "platform/event_loop.h"

// What the event loop does alike on every system: tasks from other threads,
// opening a newcomer, and handing a connection's receives and deadlines to
// its handler.
namespace kestrune::platform {

// The wrapper holds task and done by reference, which stays valid because the caller blocks on the
// future until the loop has run it; an exception from task is rethrown in the caller.
void EventLoop::call(const std::function<void()>& task) {
    std::promise<void> done;
    {
        std::lock_guard<std::mutex> lock(tasks_mutex);
        tasks.emplace_back([&task, &done] {
            try {
                task();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
    }
    wake_up();
    done.get_future().get();
}

Connection* EventLoop::open_connection(OwnedSocket accepted, uint32_t peer) {
    auto owned = std::make_unique<Connection>(*this, next_id++, std::move(accepted), peer);
    // At capacity the service may name a victim; with no victim, or an id not held, the newcomer
    // is refused and nullptr returned.
    if (connections.size() >= capacity) {
        const std::optional<uint64_t> victim = service.make_room(*owned);
        const auto held = victim ? connections.find(*victim) : connections.end();
        if (held == connections.end()) return nullptr;
        destroy(*held->second);
    }
    owned->handler = service.open(*owned);
    // A service that returns no handler refuses the newcomer.
    if (!owned->handler) return nullptr;
    Connection& connection = *owned;
    connections.emplace(connection.id(), std::move(owned));
    return &connection;
}

void EventLoop::deliver(Connection& connection, long n, size_t wanted) {
    try {
        if (n > 0) {
            // Fewer bytes than asked means the socket was emptied: wanted 4096 and n 100 gives
            // drained true.
            connection.drained = static_cast<size_t>(n) < wanted;
            connection.handler->received(connection,
                                         std::span<const char>(receive_buffer.data(), static_cast<size_t>(n)));
        } else {
            connection.end_seen = true;
            connection.handler->ended(connection);
            // A handler that neither replied nor closed on the end is closed here.
            if (connection.state == Connection::State::reading) connection.close();
        }
    } catch (...) {
        connection.close();
    }
    advance(connection);
}

void EventLoop::on_deadline(Connection& connection) {
    // Only a reading connection's deadline goes to the handler.
    if (connection.state != Connection::State::reading) {
        // A reply that made no progress, or lingering that took its time.
        destroy(connection);
        return;
    }
    try {
        connection.handler->deadline_passed(connection);
    } catch (...) {
        connection.close();
    }
    advance(connection);
}

void EventLoop::advance(Connection& connection) {
    switch (connection.state) {
        case Connection::State::reading:
        case Connection::State::lingering:
            if (!await_bytes(connection)) destroy(connection);
            return;
        case Connection::State::sending:
            // Clears any read deadline before sending, which sets its own.
            timers.cancel(connection.id());
            send_output(connection);
            return;
        case Connection::State::closed:
            destroy(connection);
            return;
    }
}

void EventLoop::reply_sent(Connection& connection) {
    // Lingers only when the peer's end is unseen, and Linger::always is set or input is still
    // pending; end_seen false and drained false gives linger.
    const bool linger = !connection.end_seen && (connection.linger == Linger::always || !connection.drained);
    if (!linger) {
        destroy(connection);
        return;
    }
    std::string().swap(connection.output);
    stop_sending(connection.socket.get());
    connection.state = Connection::State::lingering;
    timers.set(connection.id(), Clock::now() + limits.discard_time);
    if (!await_bytes(connection)) destroy(connection);
}

}  // namespace kestrune::platform
