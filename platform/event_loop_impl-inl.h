// The definitions that every system's event loop shares; included once, at
// the end of that system's loop file, after its EventLoop::Impl::Thread.
#pragma once

#include <algorithm>
#include <utility>

#include "platform/event_loop_impl.h"
#include "platform/listener.h"

namespace kestrune::platform {

EventLoop::Impl::Impl(Service& served, WhenFull full, size_t max_connections, ReplyLimits reply_limits,
                      size_t thread_count)
    : service(served), when_full(full), limits(reply_limits), cap(max_connections) {
    for (size_t i = 0; i < threads_to_start(thread_count); ++i) threads.push_back(std::make_unique<Thread>(*this));
}

EventLoop::Impl::~Impl() {
    // Every thread ends before any is destroyed: the first may still be
    // handing the others a listener.
    for (const auto& thread : threads) thread->stop();
    threads.clear();
}

bool EventLoop::Impl::start_listening(uint16_t port, int backlog, std::string& error,
                                      std::function<void()> listening_at_last) {
    if (listener.valid() || retrying) {
        error = "already listening";
        return false;
    }
    wanted_port = port;
    wanted_backlog = backlog;
    if (try_listening(error)) return true;
    retrying = true;
    on_listening_at_last = std::move(listening_at_last);
    threads.front()->retry_listening_at(Clock::now() + LISTEN_RETRY_INTERVAL);
    return false;
}

bool EventLoop::Impl::try_listening(std::string& error) {
    OwnedSocket opened(open_listener(wanted_port, wanted_backlog, error));
    if (!opened.valid() || !share_listener(opened.get(), error)) return false;
    listener = std::move(opened);
    bound_port = platform::bound_port(listener.get());
    return true;
}

void EventLoop::Impl::retry_listening() {
    std::string error;
    if (!try_listening(error)) {
        threads.front()->retry_listening_at(Clock::now() + LISTEN_RETRY_INTERVAL);
        return;
    }
    retrying = false;
    if (on_listening_at_last) on_listening_at_last();
}

void EventLoop::Impl::stop_retrying() {
    threads.front()->stop_retrying();
    retrying = false;
}

void EventLoop::Impl::close_listener() {
    listener = OwnedSocket();
    bound_port = 0;
}

EventLoop::EventLoop(Service& service, WhenFull when_full, size_t max_connections, ReplyLimits reply_limits,
                     size_t threads)
    : impl(std::make_unique<Impl>(service, when_full, max_connections, reply_limits, threads)) {}

EventLoop::~EventLoop() = default;

void EventLoop::call(const std::function<void()>& task) { impl->threads.front()->call(task); }

bool EventLoop::listen(uint16_t port, int backlog, std::string& error, std::function<void()> listening_at_last) {
    bool listening = false;
    call([&] { listening = impl->start_listening(port, backlog, error, std::move(listening_at_last)); });
    return listening;
}

void EventLoop::stop_listening() {
    // First, so that no retry binds a listener once the threads let go of it.
    call([this] { impl->stop_retrying(); });
    // Each thread lets go of the listener (what the first one handed the
    // others is queued before this) before it is closed.
    for (const auto& thread : impl->threads) thread->call([&thread] { thread->forget_listener(); });
    call([this] { impl->close_listener(); });
}

uint16_t EventLoop::listening_port() const { return impl->bound_port.load(); }

void EventLoop::set_capacity(size_t max_connections) {
    impl->cap.set_limit(max_connections);
    for (const auto& thread : impl->threads) thread->call([&thread] { thread->resume_accepting(); });
}

size_t EventLoop::connections_held() const { return impl->cap.held(); }

}  // namespace kestrune::platform
