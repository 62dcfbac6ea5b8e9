// What protocol code sees of the connections an event loop serves. A
// protocol's ConnectionHandler sees the bytes that arrive and answers
// through its Connection; it never touches a socket. Every call into a
// handler runs on the thread of the loop that holds its connection, so a
// connection's bytes reach its handler in order and one receive at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/deadline_timers.h"
#include "platform/sockets.h"

namespace kestrune::platform {

using Clock = std::chrono::steady_clock;

class Connection;

// A protocol's side of one connection. None of these is called again once
// the connection is closing (a reply sent or close called).
class ConnectionHandler {
public:
    virtual ~ConnectionHandler() = default;
    // How many bytes the next receive may take: at least 1, at most
    // EventLoop::MAX_RECEIVE_SIZE.
    virtual size_t receive_capacity() const = 0;
    // The bytes of one receive.
    virtual void received(Connection& connection, std::span<const char> bytes) = 0;
    // The peer ended its stream, or a receive failed: nothing more arrives.
    // A connection still open afterwards is closed.
    virtual void ended(Connection& connection) = 0;
    // The deadline last set has passed (it is cleared).
    virtual void deadline_passed(Connection& connection) = 0;
};

// Whether a connection whose reply is out takes in what its peer still
// sends before it closes. Closing with unread bytes waiting makes the kernel
// reset the connection, and a reset can destroy a reply the peer has not
// read yet.
enum class Linger {
    if_bytes_wait,  // only if the last receive may have left bytes behind
    always,         // the peer may still be sending (its request was cut short)
};

// One accepted connection. Only an event loop makes them: each system's loop
// derives its own kind, which adds what that system's waiting needs.
class Connection {
public:
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    uint64_t id() const { return id_; }
    // The peer's IPv4 address, host order.
    uint32_t peer_address() const { return peer_; }
    Clock::time_point accepted_at() const { return accepted_; }

    // Replaces the deadline; a connection has at most one at a time.
    void set_deadline(Clock::time_point when);

    // Sends `reply` (the rest as the peer reads, each step within the loop's
    // send time), then closes: at once when the peer ended its stream or the
    // last receive left nothing behind and `linger` allows it, otherwise
    // after taking in, within the loop's limits, what the peer still sends.
    void reply_and_close(std::string reply, Linger linger);

    // Closes at once, sending nothing.
    void close();

protected:
    // `deadlines` are those of the loop thread that holds the connection.
    Connection(DeadlineTimers& deadlines, uint64_t connection_id, OwnedSocket accepted, uint32_t peer);
    ~Connection() = default;

private:
    friend class EventLoop;
    enum class State { reading, sending, lingering, closed };

    DeadlineTimers& timers;
    const uint64_t id_;
    OwnedSocket socket;
    const uint32_t peer_;
    const Clock::time_point accepted_;
    std::unique_ptr<ConnectionHandler> handler;
    State state = State::reading;
    bool end_seen = false;  // the peer ended its stream
    bool drained = false;   // the last receive took less than it could
    Linger linger = Linger::if_bytes_wait;
    std::string output;
    size_t sent = 0;
    size_t discarded = 0;
};

}  // namespace kestrune::platform
