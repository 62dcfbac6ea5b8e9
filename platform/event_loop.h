// One thread that waits on many connections at once, with epoll on Linux
// and an I/O completion port on Windows: it accepts without blocking,
// receives and sends as the sockets allow, and keeps every deadline in one
// DeadlineTimers. A waiting connection costs its descriptor
// and what its protocol handler keeps, never a thread.
//
// The protocol side is a Service, which makes a ConnectionHandler for each
// connection. Handlers see the bytes that arrive and answer through their
// Connection; they never touch a socket. Every call into a Service or a
// handler runs on the loop's thread, so a connection's bytes reach its
// handler in order and one receive at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/deadline_timers.h"
#include "platform/sockets.h"

#if defined(_WIN32)
#include <mswsock.h>

#include "platform/io_request_windows.h"
#endif

namespace kestrune::platform {

using Clock = std::chrono::steady_clock;

// How long accepting pauses after it failed for want of descriptors or
// memory, so that a lasting shortage does not take a core.
constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{20};

class Connection;
class EventLoop;

// A protocol's side of one connection. None of these is called again once
// the connection is closing (a reply sent or close called).
class ConnectionHandler {
public:
    virtual ~ConnectionHandler() = default;
    // How many bytes the next receive may take: at least 1, at most
    // MAX_RECEIVE_SIZE.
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

class Connection {
public:
    Connection(EventLoop& owner, uint64_t connection_id, OwnedSocket accepted, uint32_t peer);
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

private:
    friend class EventLoop;
    enum class State { reading, sending, lingering, closed };

    EventLoop& loop;
    const uint64_t id_;
    OwnedSocket socket;
    const uint32_t peer_;
    const Clock::time_point accepted_;
    std::unique_ptr<ConnectionHandler> handler;
    State state = State::reading;
#if defined(_WIN32)
    // A receive asks the system only to report when bytes (or the end) are
    // there; the bytes are then taken as on POSIX, so that a waiting
    // connection holds no buffer.
    IoRequest receive_request{IoRequest::Kind::receive, id_};
    IoRequest send_request{IoRequest::Kind::send, id_};
#else
    uint32_t watched_events = 0;
#endif
    bool end_seen = false;  // the peer ended its stream
    bool drained = false;   // the last receive took less than it could
    Linger linger = Linger::if_bytes_wait;
    std::string output;
    size_t sent = 0;
    size_t discarded = 0;
};

// What becomes of a newcomer that arrives while the service holds as many
// connections as it may.
enum class WhenFull {
    wait,       // accepting pauses until a connection ends; the kernel's backlog holds newcomers
    make_room,  // Service::make_room names one to close in its place, or the newcomer is closed
};

class Service {
public:
    virtual ~Service() = default;
    // The handler of a newcomer; nullptr closes it at once.
    virtual std::unique_ptr<ConnectionHandler> open(Connection& newcomer) = 0;
    // With WhenFull::make_room: the held connection to close so that
    // `newcomer` can take its place, or nothing to close the newcomer.
    virtual std::optional<uint64_t> make_room(const Connection& newcomer) {
        (void)newcomer;
        return std::nullopt;
    }
    // An opened connection is gone.
    virtual void closed(const Connection& connection) { (void)connection; }
};

// How long replies may take and how much lingering takes in.
struct ReplyLimits {
    std::chrono::milliseconds send_time{5000};  // a send that cannot go on this long is given up
    size_t discard_bytes = 64 * 1024;
    std::chrono::milliseconds discard_time{1000};
};

class EventLoop {
public:
    // The largest receive a handler may ask for.
    static constexpr size_t MAX_RECEIVE_SIZE = 16 * 1024;

    // Starts the loop's thread; `service` must outlive the loop. Throws
    // std::system_error when the loop cannot be set up.
    EventLoop(Service& service, WhenFull when_full, size_t max_connections, ReplyLimits reply_limits = {});
    // Ends the thread, then closes every connection and listener.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Runs `task` on the loop's thread and waits for it; an exception it
    // throws comes out here. Never call it from the loop's own thread.
    void call(const std::function<void()>& task);

    // The rest only on the loop's thread (in a task or a handler).
    void add_listener(OwnedSocket listener);
    void close_listeners();
    // Applies to later newcomers: connections held now stay.
    void set_capacity(size_t max_connections);
    size_t connections_held() const { return connections.size(); }

private:
    friend class Connection;
    // Alike on every system.
    void wake_up();
    // The newcomer held and given its handler, or nullptr when it is closed
    // (no room, or its service refused it).
    Connection* open_connection(OwnedSocket accepted, uint32_t peer);
    // Hands the outcome of one receive of at most `wanted` bytes (n bytes,
    // 0 for the end, negative for a failure) to the handler.
    void deliver(Connection& connection, long n, size_t wanted);
    void on_deadline(Connection& connection);
    // Carries out what the last handler call asked for.
    void advance(Connection& connection);
    // Has the system report when bytes (or the end) arrive; false when it
    // refuses (out of memory): the connection cannot go on.
    bool await_bytes(Connection& connection);
    // The whole reply is out: closes, or lingers to take in what the peer
    // still sends.
    void reply_sent(Connection& connection);

#if defined(_WIN32)
    struct Listener;

    void run();
    void run_tasks();
    void on_completion(const OVERLAPPED_ENTRY& entry);
    void on_accepted(Listener& listener, IoRequest& request);
    // Keeps as many accepts in flight as the cap leaves room for.
    void post_accepts();
    // False when the listener is to pause: the system lacks resources.
    bool post_accept(Listener& listener);
    void pause_after_failure(uint64_t listener_id);
    void admit(OwnedSocket accepted, uint32_t peer);
    void on_readable(Connection& connection);
    void discard_input(Connection& connection);
    void send_output(Connection& connection);
    void on_sent(Connection& connection, IoRequest& request);
    void destroy(Connection& connection);
    // Holds `connection` until the requests it has in flight are reported.
    void retire(std::unique_ptr<Connection> connection);
    void retire_everything();
#else
    struct Listener {
        OwnedSocket socket;
        bool paused = false;
    };

    void run();
    void run_tasks();
    void accept_from(uint64_t listener_id, Listener& listener);
    void admit(OwnedSocket accepted, uint32_t peer);
    void pause(uint64_t listener_id, Listener& listener);
    void resume_listeners();
    void on_events(Connection& connection, uint32_t events);
    void on_readable(Connection& connection);
    void discard_input(Connection& connection);
    void send_output(Connection& connection);
    // False when epoll refuses (out of memory): the connection cannot go on.
    bool watch(Connection& connection, uint32_t events);
    void destroy(Connection& connection);
#endif

    Service& service;
    const WhenFull when_full;
    size_t capacity;
    const ReplyLimits limits;
#if defined(_WIN32)
    HANDLE port;  // the completion port; a task waiting is posted to it
#else
    OwnedSocket epoll;
    OwnedSocket wake;  // an eventfd: a task is waiting
#endif
    std::mutex tasks_mutex;
    std::vector<std::function<void()>> tasks;
    // The rest belongs to the loop's thread.
    bool stopping = false;
    uint64_t next_id = 1;
    DeadlineTimers timers;
#if defined(_WIN32)
    std::unordered_map<uint64_t, std::unique_ptr<Listener>> listeners;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections;
    // Closed, with requests the system has not yet reported.
    std::unordered_map<uint64_t, std::unique_ptr<Listener>> retired_listeners;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> retired_connections;
    size_t accepts_in_flight = 0;
#else
    std::unordered_map<uint64_t, Listener> listeners;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections;
#endif
    std::vector<char> receive_buffer;
    std::thread thread;
};

}  // namespace kestrune::platform
