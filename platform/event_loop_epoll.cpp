// The event loops on epoll. Every loop thread has its own epoll set and
// wake-up eventfd. One thread alone accepts: with one thread it serves what
// it accepts; with more it is a thread of its own that hands each newcomer
// to the serving threads in turn, so the listening socket is never fought
// over and a busy serving thread holds up no newcomer. The accepting thread
// takes a newcomer's place under the cap before it accepts, and stops
// watching the listener while the cap is full; the thread that frees a
// place then has it watch again.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/event_loop_impl.h"
#include "platform/listener.h"

namespace kestrune::platform {
namespace {

// The wake-up eventfd's id in a thread's epoll set, below the listener's.
constexpr uint64_t WAKE_ID = 0;
// Newcomers accepted per readiness of the listener before the thread turns
// to the connections it holds, so a flood of connects cannot starve them.
constexpr int ACCEPT_BATCH = 64;
constexpr int EVENTS_PER_WAIT = 256;

int descriptor_of(const OwnedSocket& socket) { return to_descriptor(socket.get()); }

OwnedSocket checked(int descriptor, const char* what) {
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), what);
    return OwnedSocket(to_socket(descriptor));
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Failures of accept that a later accept may not share.
bool out_of_resources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

bool set_non_blocking(SOCKET socket, std::string& error) {
    const int descriptor = to_descriptor(socket);
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0 && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0) return true;
    error = std::system_category().message(errno);
    return false;
}

// A connection with what epoll needs of it.
class EpollConnection final : public Connection {
public:
    EpollConnection(DeadlineTimers& deadlines, uint64_t connection_id, OwnedSocket accepted, uint32_t peer)
        : Connection(deadlines, connection_id, std::move(accepted), peer) {}

    uint32_t watched_events = 0;
};

// An accepted connection on its way to the thread that serves it.
struct Newcomer {
    OwnedSocket socket;
    uint32_t peer;
    TakenPlace place;
};

}  // namespace

class EventLoop::Impl::Thread {
public:
    explicit Thread(Impl& owner);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Closes every connection the thread held.
    ~Thread();

    // Ends the thread; tasks queued later never run.
    void stop();

    // Queues `task` for this thread without waiting.
    void post(std::function<void()> task);
    // Runs `task` on this thread and waits for it.
    void call(const std::function<void()>& task);

    // The rest on this thread.
    void adopt_listener(SOCKET listening);
    void forget_listener();
    // Unless the cap is full and the service waits.
    void resume_accepting();
    void retry_listening_at(Clock::time_point when) { timers.set(LISTEN_RETRY_ID, when); }
    void stop_retrying() { timers.cancel(LISTEN_RETRY_ID); }
    void admit_all(std::vector<Newcomer>& newcomers);

private:
    void run();
    void run_tasks();
    void on_deadlines();
    void watch_listener();
    void unwatch_listener();
    void accept_newcomers();
    bool take_place_or_pause(TakenPlace& place);
    void hand_out(std::vector<Newcomer>& newcomers);
    void admit(Newcomer& newcomer);
    // The index of the thread to serve the next newcomer, in turn.
    size_t next_serving_thread();
    Thread& accepting_thread() const { return *owner.threads.front(); }
    // This thread gave back a place.
    void place_freed();
    void on_events(EpollConnection& connection, uint32_t events);
    void on_readable(EpollConnection& connection);
    void on_deadline(EpollConnection& connection);
    void discard_input(EpollConnection& connection);
    void send_output(EpollConnection& connection);
    // Carries out what the last handler call asked for.
    void advance(EpollConnection& connection);
    // False when epoll refuses (out of memory): the connection cannot go on.
    bool watch(EpollConnection& connection, uint32_t events);
    void destroy(EpollConnection& connection);

    Impl& owner;
    OwnedSocket epoll;
    OwnedSocket wake;
    std::mutex tasks_mutex;
    std::vector<std::function<void()>> tasks;
    // The rest belongs to the thread.
    bool stopping = false;
    DeadlineTimers timers;
    SOCKET listener = INVALID_SOCKET;
    bool listener_watched = false;
    // The accepting thread's: it stopped watching because the cap was full
    // (set and cleared by any thread), and the last thread it handed to.
    std::atomic<bool> paused_at_cap{false};
    size_t last_served = 0;
    std::unordered_map<uint64_t, std::unique_ptr<EpollConnection>> connections;
    std::vector<char> receive_buffer;
    std::thread thread;
};

// The loop's threads.

EventLoop::Impl::Thread::Thread(Impl& loop)
    : owner(loop), epoll(checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      wake(checked(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd")), receive_buffer(MAX_RECEIVE_SIZE) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = WAKE_ID;
    if (::epoll_ctl(descriptor_of(epoll), EPOLL_CTL_ADD, descriptor_of(wake), &event) != 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    thread = std::thread(&Thread::run, this);
}

EventLoop::Impl::Thread::~Thread() {
    stop();
    connections.clear();
}

void EventLoop::Impl::Thread::stop() {
    if (!thread.joinable()) return;
    post([this] { stopping = true; });
    thread.join();
}

void EventLoop::Impl::Thread::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(tasks_mutex);
        tasks.push_back(std::move(task));
    }
    const uint64_t one = 1;
    (void)::write(descriptor_of(wake), &one, sizeof one);
}

void EventLoop::Impl::Thread::call(const std::function<void()>& task) {
    std::promise<void> done;
    post([&task, &done] {
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

void EventLoop::Impl::Thread::adopt_listener(SOCKET listening) {
    listener = listening;
    resume_accepting();
}

void EventLoop::Impl::Thread::forget_listener() {
    unwatch_listener();
    timers.cancel(LISTENER_ID);
    listener = INVALID_SOCKET;
}

void EventLoop::Impl::Thread::resume_accepting() {
    if (owner.when_full == WhenFull::make_room || !owner.cap.full()) watch_listener();
}

void EventLoop::Impl::Thread::watch_listener() {
    // Not while accepting rests after a failed accept.
    if (listener == INVALID_SOCKET || listener_watched || timers.has(LISTENER_ID)) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = LISTENER_ID;
    // A refusal (no memory) is tried again once a connection ends.
    listener_watched = ::epoll_ctl(descriptor_of(epoll), EPOLL_CTL_ADD, to_descriptor(listener), &event) == 0;
}

void EventLoop::Impl::Thread::unwatch_listener() {
    if (!listener_watched) return;
    ::epoll_ctl(descriptor_of(epoll), EPOLL_CTL_DEL, to_descriptor(listener), nullptr);
    listener_watched = false;
}

void EventLoop::Impl::Thread::run() {
    std::vector<epoll_event> events(EVENTS_PER_WAIT);
    while (!stopping) {
        const int ready = ::epoll_wait(descriptor_of(epoll), events.data(), EVENTS_PER_WAIT,
                                       timers.milliseconds_until_next(Clock::now()));
        for (int i = 0; i < ready; ++i) {
            const uint64_t id = events[static_cast<size_t>(i)].data.u64;
            if (id == WAKE_ID) {
                run_tasks();
            } else if (id == LISTENER_ID) {
                // Unless this round stopped watching it already.
                if (listener_watched) accept_newcomers();
            } else if (const auto connection = connections.find(id); connection != connections.end()) {
                on_events(*connection->second, events[static_cast<size_t>(i)].events);
            }
            // Otherwise it was closed by an earlier event of this round.
        }
        on_deadlines();
    }
}

void EventLoop::Impl::Thread::run_tasks() {
    uint64_t count = 0;
    (void)::read(descriptor_of(wake), &count, sizeof count);
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard<std::mutex> lock(tasks_mutex);
        taken.swap(tasks);
    }
    for (const auto& task : taken) task();
}

void EventLoop::Impl::Thread::on_deadlines() {
    for (const uint64_t id : timers.take_due(Clock::now())) {
        if (id == LISTENER_ID) {
            // The pause after a failed accept is over.
            resume_accepting();
        } else if (id == LISTEN_RETRY_ID) {
            owner.retry_listening();
        } else if (const auto connection = connections.find(id); connection != connections.end()) {
            on_deadline(*connection->second);
        }
    }
}

void EventLoop::Impl::Thread::accept_newcomers() {
    const bool waits_when_full = owner.when_full == WhenFull::wait;
    std::vector<Newcomer> newcomers;
    for (int i = 0; i < ACCEPT_BATCH && listener_watched; ++i) {
        // A waiting service takes the newcomer's place before accepting it, so
        // that a full cap leaves newcomers in the kernel's backlog.
        TakenPlace place(owner.cap);
        if (waits_when_full && !take_place_or_pause(place)) break;
        uint32_t peer = 0;
        OwnedSocket accepted(accept_connection(listener, peer));
        if (!accepted.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (out_of_resources(errno)) {
                unwatch_listener();
                timers.set(LISTENER_ID, Clock::now() + ACCEPT_RETRY_DELAY);
            }
            break;
        }
        try {
            newcomers.push_back({std::move(accepted), peer, std::move(place)});
        } catch (...) {
            // This newcomer alone is lost (no memory, say): it was closed as the
            // exception unwound, and the loop goes on.
        }
    }
    hand_out(newcomers);
}

bool EventLoop::Impl::Thread::take_place_or_pause(TakenPlace& place) {
    if (place.try_take()) return true;
    // Said before the second look, so that a place freed after it finds the
    // flag and has the listener watched again.
    paused_at_cap = true;
    if (place.try_take()) {
        paused_at_cap = false;
        return true;
    }
    unwatch_listener();
    return false;
}

void EventLoop::Impl::Thread::hand_out(std::vector<Newcomer>& newcomers) {
    if (owner.threads.size() == 1) {
        admit_all(newcomers);
        return;
    }
    // One task per serving thread for the whole batch: one wake-up each.
    std::vector<std::shared_ptr<std::vector<Newcomer>>> parts(owner.threads.size());
    for (Newcomer& newcomer : newcomers) {
        try {
            auto& part = parts[next_serving_thread()];
            if (!part) part = std::make_shared<std::vector<Newcomer>>();
            part->push_back(std::move(newcomer));
        } catch (...) {
            // Lost as above.
        }
    }
    for (size_t index = 1; index < parts.size(); ++index) {
        if (!parts[index]) continue;
        Thread* const serving = owner.threads[index].get();
        try {
            serving->post([serving, part = parts[index]] { serving->admit_all(*part); });
        } catch (...) {
            // Lost as above; their places are given back as the part goes.
        }
    }
}

void EventLoop::Impl::Thread::admit_all(std::vector<Newcomer>& newcomers) {
    for (Newcomer& newcomer : newcomers) {
        try {
            admit(newcomer);
        } catch (...) {
            // Lost as above.
        }
    }
    newcomers.clear();
}

void EventLoop::Impl::Thread::admit(Newcomer& newcomer) {
    TakenPlace& place = newcomer.place;
    auto owned = std::make_unique<EpollConnection>(timers, owner.next_id++, std::move(newcomer.socket), newcomer.peer);
    if (!place.is_taken() && !place.try_take()) {
        const std::optional<uint64_t> victim = owner.service.make_room(*owned);
        const auto held = victim ? connections.find(*victim) : connections.end();
        if (held == connections.end()) return;
        destroy(*held->second);
        place.take();
    }
    owned->handler = owner.service.open(*owned);
    if (!owned->handler) return;
    EpollConnection& connection = *owned;
    const uint64_t id = connection.id();
    connections.emplace(id, std::move(owned));
    place.keep();
    // A request usually arrives with its connection: one receive now often
    // finishes it, sparing the epoll set the connection altogether.
    on_readable(connection);
    if (connections.count(id) == 0 || connection.state != Connection::State::reading) return;
    if (!watch(connection, EPOLLIN)) destroy(connection);
}
void EventLoop::Impl::Thread::on_events(EpollConnection& connection, uint32_t events) {
    switch (connection.state) {
        case Connection::State::reading:
            on_readable(connection);
            return;
        case Connection::State::sending:
            if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) send_output(connection);
            return;
        case Connection::State::lingering:
            discard_input(connection);
            return;
        case Connection::State::closed:
            destroy(connection);
            return;
    }
}

void EventLoop::Impl::Thread::on_readable(EpollConnection& connection) {
    const size_t wanted = std::min(connection.handler->receive_capacity(), receive_buffer.size());
    const ssize_t n = ::recv(descriptor_of(connection.socket), receive_buffer.data(), wanted, MSG_DONTWAIT);
    if (n < 0 && (would_block(errno) || errno == EINTR)) return;
    try {
        if (n > 0) {
            connection.drained = static_cast<size_t>(n) < wanted;
            connection.handler->received(connection,
                                         std::span<const char>(receive_buffer.data(), static_cast<size_t>(n)));
        } else {
            connection.end_seen = true;
            connection.handler->ended(connection);
            if (connection.state == Connection::State::reading) connection.close();
        }
    } catch (...) {
        connection.close();
    }
    advance(connection);
}

void EventLoop::Impl::Thread::on_deadline(EpollConnection& connection) {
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

void EventLoop::Impl::Thread::advance(EpollConnection& connection) {
    switch (connection.state) {
        case Connection::State::reading:
        case Connection::State::lingering:
            return;
        case Connection::State::sending:
            timers.cancel(connection.id());
            send_output(connection);
            return;
        case Connection::State::closed:
            destroy(connection);
            return;
    }
}

void EventLoop::Impl::Thread::send_output(EpollConnection& connection) {
    const int descriptor = descriptor_of(connection.socket);
    bool progressed = false;
    while (connection.sent < connection.output.size()) {
        const long n = send_bytes(connection.socket.get(), connection.output.data() + connection.sent,
                                  connection.output.size() - connection.sent);
        if (n > 0) {
            connection.sent += static_cast<size_t>(n);
            progressed = true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && would_block(errno)) {
            // The rest leaves as the peer reads; each step has the send time.
            if (progressed || connection.watched_events != EPOLLOUT)
                timers.set(connection.id(), Clock::now() + owner.limits.send_time);
            if (!watch(connection, EPOLLOUT)) destroy(connection);
            return;
        } else {
            destroy(connection);
            return;
        }
    }
    const bool linger = !connection.end_seen && (connection.linger == Linger::always || !connection.drained);
    if (!linger) {
        destroy(connection);
        return;
    }
    std::string().swap(connection.output);
    ::shutdown(descriptor, SHUT_WR);
    connection.state = Connection::State::lingering;
    timers.set(connection.id(), Clock::now() + owner.limits.discard_time);
    if (!watch(connection, EPOLLIN)) destroy(connection);
}

void EventLoop::Impl::Thread::discard_input(EpollConnection& connection) {
    const size_t wanted = std::min(receive_buffer.size(), owner.limits.discard_bytes - connection.discarded);
    const ssize_t n = ::recv(descriptor_of(connection.socket), receive_buffer.data(), wanted, MSG_DONTWAIT);
    if (n < 0 && (would_block(errno) || errno == EINTR)) return;
    if (n > 0) connection.discarded += static_cast<size_t>(n);
    if (n <= 0 || connection.discarded >= owner.limits.discard_bytes) destroy(connection);
}

bool EventLoop::Impl::Thread::watch(EpollConnection& connection, uint32_t events) {
    if (connection.watched_events == events) return true;
    epoll_event event{};
    event.events = events;
    event.data.u64 = connection.id();
    const int operation = connection.watched_events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(descriptor_of(epoll), operation, descriptor_of(connection.socket), &event) != 0) return false;
    connection.watched_events = events;
    return true;
}

void EventLoop::Impl::Thread::destroy(EpollConnection& connection) {
    const uint64_t id = connection.id();
    timers.cancel(id);
    owner.service.closed(connection);
    // Destroying the connection closes its socket, which leaves the epoll set.
    connections.erase(id);
    owner.cap.give_back();
    place_freed();
}

size_t EventLoop::Impl::Thread::next_serving_thread() {
    last_served = last_served + 1 < owner.threads.size() ? last_served + 1 : 1;
    return last_served;
}

void EventLoop::Impl::Thread::place_freed() {
    Thread& accepting = accepting_thread();
    if (this == &accepting) {
        resume_accepting();
    } else if (accepting.paused_at_cap.exchange(false)) {
        accepting.post([&accepting] { accepting.resume_accepting(); });
    }
}

// The loop as a whole.

size_t EventLoop::Impl::threads_to_start(size_t asked) {
    const size_t serving = std::max<size_t>(1, asked);
    // One thread serves alone; more are joined by one that accepts for them,
    // first among the threads.
    return serving == 1 ? 1 : serving + 1;
}

bool EventLoop::Impl::share_listener(SOCKET listening, std::string& error) {
    if (!set_non_blocking(listening, error)) return false;
    threads.front()->adopt_listener(listening);
    return true;
}

}  // namespace kestrune::platform

#include "platform/event_loop_impl-inl.h"
