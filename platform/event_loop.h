// The event loops that serve one Service: a few threads, each waiting on
// many connections at once, that share one listening socket and one cap on
// the connections held. A loop accepts without blocking, receives and sends
// as the sockets allow, and keeps every deadline of its connections in one
// DeadlineTimers. A waiting connection costs its descriptor and what its
// protocol handler keeps, never a thread.
//
// The Service makes a ConnectionHandler for each connection
// (platform/connection.h). A connection stays on the loop thread that
// accepted it: every call into its handler, and the Service's calls about
// it, run there. With more than one thread the Service is called from all
// of them at once and must be safe for that.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/connection.h"

namespace kestrune::platform {

// How long accepting pauses after it failed for want of descriptors or
// memory, so that a lasting shortage does not take a core.
constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{20};
// How often a port that could not be bound is tried again.
constexpr std::chrono::milliseconds LISTEN_RETRY_INTERVAL{1000};

// What becomes of a newcomer that arrives while the loops hold as many
// connections as they may.
enum class WhenFull {
    wait,       // accepting pauses until a connection ends; the kernel's backlog holds newcomers
    make_room,  // Service::make_room names one to close in its place, or the newcomer is closed
};

class Service {
public:
    virtual ~Service() = default;
    // The handler of a newcomer; nullptr closes it at once.
    virtual std::unique_ptr<ConnectionHandler> open(Connection& newcomer) = 0;
    // With WhenFull::make_room: the connection held by the newcomer's loop
    // thread to close so that `newcomer` can take its place, or nothing to
    // close the newcomer.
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

    // Starts `threads` (at least 1) loop threads that together hold at most
    // `max_connections`; `service` must outlive the loop. Throws
    // std::system_error when the loop cannot be set up.
    EventLoop(Service& service, WhenFull when_full, size_t max_connections, ReplyLimits reply_limits = {},
              size_t threads = 1);
    // Ends the threads, then closes every connection and the listener.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // None of the rest may be called from a loop thread.

    // Runs `task` on the first loop thread and waits for it; an exception it
    // throws comes out here.
    void call(const std::function<void()>& task);

    // Listens on `port` (0: any free port) on every local IPv4 address, with
    // `backlog`, one socket that every loop thread accepts from. True when it
    // listens. Otherwise sets `error` to the system's reason ("Address
    // already in use") and tries the port again every LISTEN_RETRY_INTERVAL
    // until it binds, then calls `listening_at_last` once, on a loop thread,
    // and serves. One listener at a time: a call while one listens or
    // retries is refused (false, `error` says so).
    bool listen(uint16_t port, int backlog, std::string& error, std::function<void()> listening_at_last = {});
    // Closes the listener, or ends the retrying: no further newcomers are
    // accepted; connections held stay.
    void stop_listening();
    // The port the listener is bound to; 0 while none listens.
    uint16_t listening_port() const;

    // Applies to later newcomers: connections held now stay.
    void set_capacity(size_t max_connections);
    // Connections held now by all the loop threads together.
    size_t connections_held() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace kestrune::platform
