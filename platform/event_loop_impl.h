// What every system's event loop has alike: the loop as a whole over its
// threads, and the listener's set-up and retrying, on the first thread.
// Each system's loop file defines EventLoop::Impl::Thread and
// Impl::share_listener, then includes event_loop_impl-inl.h for the rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/connection_cap.h"
#include "platform/event_loop.h"

namespace kestrune::platform {

// Ids in a thread's timers below the first connection's.
constexpr uint64_t LISTENER_ID = 1;      // the listener; as a timer, its pause after a failed accept
constexpr uint64_t LISTEN_RETRY_ID = 2;  // the next try of a port that could not be bound
constexpr uint64_t FIRST_CONNECTION_ID = 16;

struct EventLoop::Impl {
    // Each system's: stop(), call(), forget_listener(), resume_accepting()
    // (unless the cap is full and the service waits), retry_listening_at()
    // and stop_retrying().
    class Thread;

    Impl(Service& served, WhenFull full, size_t max_connections, ReplyLimits reply_limits, size_t thread_count);
    ~Impl();

    // On the first thread.
    bool start_listening(uint16_t port, int backlog, std::string& error, std::function<void()> listening_at_last);
    bool try_listening(std::string& error);
    void retry_listening();
    void stop_retrying();
    void close_listener();
    // How many of the `asked` threads (0 counts as 1) this system's loop
    // runs. Each system's own.
    static size_t threads_to_start(size_t asked);
    // Hands the socket that now listens to the threads that accept from it;
    // false, with `error` set, when they cannot. Each system's own.
    bool share_listener(SOCKET listening, std::string& error);

    Service& service;
    const WhenFull when_full;
    const ReplyLimits limits;
    ConnectionCap cap;
    std::atomic<uint64_t> next_id{FIRST_CONNECTION_ID};
    std::atomic<uint16_t> bound_port{0};
    // The listener and its set-up belong to the first thread.
    OwnedSocket listener;
    uint16_t wanted_port = 0;
    int wanted_backlog = 0;
    bool retrying = false;
    std::function<void()> on_listening_at_last;
    std::vector<std::unique_ptr<Thread>> threads;
};

}  // namespace kestrune::platform
