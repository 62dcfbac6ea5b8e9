/*
 * Runs one epoll loop on a thread of its own, serving listeners and connections that are keyed by
 * ids in maps, with an eventfd under id 0 for wake-ups. Other threads reach the loop only by
 * queuing tasks under tasks_mutex and writing to the eventfd. Each newcomer is read once as soon
 * as it is accepted, and is watched for input only if it still needs bytes. A reply then moves it
 * to watching for output, and lingering drains what the peer still sends until destroy removes it.
 * The timers serve both connection deadlines and the retry pauses of listeners, and in
 * WhenFull::wait listeners are paused while the loop is full.
 */
#include "platform/event_loop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <system_error>
#include <utility>

#include "platform/listener.h"

namespace kestrune::platform {
namespace {

// Id 0 in the epoll set is the wake-up eventfd.
constexpr uint64_t WAKE_ID = 0;
// Newcomers accepted per readiness of a listener before the loop turns to
// the connections it holds, so a flood of connects cannot starve them.
constexpr int ACCEPT_BATCH = 64;
// One epoll_wait returns at most this many events, and any others stay pending for the next round.
constexpr int EVENTS_PER_WAIT = 256;

int descriptor_of(const OwnedSocket& socket) { return to_descriptor(socket.get()); }

// Wraps a freshly created descriptor, and turns a negative result into a system_error that carries
// errno.
OwnedSocket checked(int descriptor, const char* what) {
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), what);
    return OwnedSocket(to_socket(descriptor));
}

// Both values are tested because POSIX lets EAGAIN and EWOULDBLOCK differ.
bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Failures of accept that a later accept may not share.
bool out_of_resources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

// The epoll set and the eventfd are made in the initializers, so a failure there throws before any
// thread exists. The thread starts last, once every member that run reads is set.
EventLoop::EventLoop(Service& served, WhenFull full, size_t max_connections, ReplyLimits reply_limits)
    : service(served), when_full(full), capacity(max_connections), limits(reply_limits),
      epoll(checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      wake(checked(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd")), receive_buffer(MAX_RECEIVE_SIZE) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = WAKE_ID;
    // The eventfd is registered under WAKE_ID, which is how run tells wake-ups apart from sockets.
    if (::epoll_ctl(descriptor_of(epoll), EPOLL_CTL_ADD, descriptor_of(wake), &event) != 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    thread = std::thread(&EventLoop::run, this);
}

// Stopping goes through the task queue, so the flag is set on the loop thread itself. Connections
// and listeners are cleared only after join, when no event can reach them any more.
EventLoop::~EventLoop() {
    {
        std::lock_guard<std::mutex> lock(tasks_mutex);
        tasks.emplace_back([this] { stopping = true; });
    }
    wake_up();
    thread.join();
    connections.clear();
    listeners.clear();
}

void EventLoop::wake_up() {
    // Several writes made before the loop reads add up in the eventfd counter and give one
    // readiness.
    const uint64_t one = 1;
    (void)::write(descriptor_of(wake), &one, sizeof one);
}

// The listener is made non-blocking so that accept_from can accept until EAGAIN without stalling
// the loop.
void EventLoop::add_listener(OwnedSocket listener) {
    const int descriptor = descriptor_of(listener);
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "fcntl");
    // The id keys the epoll event and the listeners map, and it is also the listener's timer id
    // for retry pauses.
    const uint64_t id = next_id++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (::epoll_ctl(descriptor_of(epoll), EPOLL_CTL_ADD, descriptor, &event) != 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    listeners.emplace(id, Listener{std::move(listener)});
    // Full already (connections kept from before): wait like any full loop.
    if (when_full == WhenFull::wait && connections.size() >= capacity) pause(id, listeners.at(id));
}

// Cancelling the retry timers keeps any of them from outliving its listener.
void EventLoop::close_listeners() {
    for (const auto& [id, listener] : listeners) timers.cancel(id);
    // Closing a descriptor takes it out of the epoll set.
    listeners.clear();
}

// Lowering the capacity closes nothing; it only bounds later accepts. Raising it resumes paused
// listeners at once.
void EventLoop::set_capacity(size_t max_connections) {
    capacity = max_connections;
    if (connections.size() < capacity) resume_listeners();
}

// Each round waits until an event arrives or the earliest deadline comes, handles the events, and
// then handles the deadlines that are due. With no deadline set the timeout is −1, so the wait
// then ends only on an event or a wake-up.
void EventLoop::run() {
    std::vector<epoll_event> events(EVENTS_PER_WAIT);
    while (!stopping) {
        const int ready = ::epoll_wait(descriptor_of(epoll), events.data(), EVENTS_PER_WAIT,
                                       timers.milliseconds_until_next(Clock::now()));
        for (int i = 0; i < ready; ++i) {
            const uint64_t id = events[static_cast<size_t>(i)].data.u64;
            if (id == WAKE_ID) {
                run_tasks();
            } else if (const auto connection = connections.find(id); connection != connections.end()) {
                on_events(*connection->second, events[static_cast<size_t>(i)].events);
            } else if (const auto listener = listeners.find(id); listener != listeners.end()) {
                accept_from(id, listener->second);
            }
            // Otherwise it was closed by an earlier event of this round.
        }
        // The time is read again after the events, so a deadline reached while they were handled
        // fires this round. A listener id that comes due ends its retry pause, but in wait mode it
        // resumes only if there is room.
        for (const uint64_t id : timers.take_due(Clock::now())) {
            if (const auto connection = connections.find(id); connection != connections.end()) {
                on_deadline(*connection->second);
            } else if (const auto listener = listeners.find(id); listener != listeners.end()) {
                // The pause after a failed accept is over.
                if (when_full == WhenFull::make_room || connections.size() < capacity) resume_listeners();
            }
        }
    }
}

// Reading the eventfd resets its counter; otherwise it stays readable and every epoll_wait returns
// at once. The tasks are swapped out under the lock and run outside it, so a task that queues
// another does not deadlock on tasks_mutex.
void EventLoop::run_tasks() {
    uint64_t count = 0;
    (void)::read(descriptor_of(wake), &count, sizeof count);
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard<std::mutex> lock(tasks_mutex);
        taken.swap(tasks);
    }
    for (const auto& task : taken) task();
}

// A listener gets at most ACCEPT_BATCH accepts per readiness. EPOLLET is not set, so a listener
// that still has newcomers waiting is reported again in the next round.
void EventLoop::accept_from(uint64_t listener_id, Listener& listener) {
    for (int i = 0; i < ACCEPT_BATCH; ++i) {
        // In wait mode a full loop pauses every listener, not only this one, until destroy makes
        // room.
        if (when_full == WhenFull::wait && connections.size() >= capacity) {
            for (auto& [id, each] : listeners) pause(id, each);
            return;
        }
        uint32_t peer = 0;
        OwnedSocket accepted(accept_connection(listener.socket.get(), peer));
        if (!accepted.valid()) {
            // EINTR and ECONNABORTED concern only this attempt, so the next accept is tried, and
            // it still counts against the batch.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // When descriptors or memory run out, the listener is paused rather than reported
            // ready again in a spin, and run resumes it once ACCEPT_RETRY_DELAY has passed. Any
            // other failure, EAGAIN included, ends the batch.
            if (out_of_resources(errno)) {
                pause(listener_id, listener);
                timers.set(listener_id, Clock::now() + ACCEPT_RETRY_DELAY);
            }
            return;
        }
        try {
            admit(std::move(accepted), peer);
        } catch (...) {
            // This newcomer alone is lost (no memory, say): it was closed as the
            // exception unwound, and the loop goes on.
        }
    }
}

void EventLoop::admit(OwnedSocket accepted, uint32_t peer) {
    Connection* opened = open_connection(std::move(accepted), peer);
    if (opened == nullptr) return;
    Connection& connection = *opened;
    const uint64_t id = connection.id();
    // A request usually arrives with its connection: one receive now often
    // finishes it, sparing the epoll set the connection altogether.
    on_readable(connection);
    // on_readable may have destroyed the connection, which leaves the reference dangling, so the
    // map is checked by id first. It may also have moved the connection past reading. Only a
    // connection still reading joins the epoll set.
    if (connections.count(id) == 0 || connection.state != Connection::State::reading) return;
    // A connection that cannot be watched would never be read again, so it is destroyed.
    if (!watch(connection, EPOLLIN)) destroy(connection);
}

// The listener stays registered but with no events, so resuming it needs only EPOLL_CTL_MOD.
void EventLoop::pause(uint64_t listener_id, Listener& listener) {
    if (listener.paused) return;
    epoll_event event{};
    event.data.u64 = listener_id;
    ::epoll_ctl(descriptor_of(epoll), EPOLL_CTL_MOD, descriptor_of(listener.socket), &event);
    listener.paused = true;
}

void EventLoop::resume_listeners() {
    for (auto& [id, listener] : listeners) {
        if (!listener.paused || timers.has(id)) continue;  // still in its pause after a failed accept
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = id;
        // If the change fails, paused stays true, so a later call tries again.
        if (::epoll_ctl(descriptor_of(epoll), EPOLL_CTL_MOD, descriptor_of(listener.socket), &event) == 0)
            listener.paused = false;
    }
}

// The state decides the handling, not the event mask: a reading or lingering connection reads on
// any event, so an error or hang-up shows up as a failed or empty recv.
void EventLoop::on_events(Connection& connection, uint32_t events) {
    switch (connection.state) {
        case Connection::State::reading:
            on_readable(connection);
            return;
        case Connection::State::sending:
            // While sending, only writability, an error or a hang-up moves the connection on; send
            // then reports any error.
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

void EventLoop::on_readable(Connection& connection) {
    // The receive takes no more than the handler asks for, so bytes it is not ready for stay in
    // the kernel. The buffer holds MAX_RECEIVE_SIZE bytes.
    const size_t wanted = std::min(connection.handler->receive_capacity(), receive_buffer.size());
    const ssize_t n = ::recv(descriptor_of(connection.socket), receive_buffer.data(), wanted, MSG_DONTWAIT);
    // A spurious readiness or an interruption leaves everything as it was. Data, an end of stream
    // (0) and errors all go to deliver, along with wanted so that it can be compared with n.
    if (n < 0 && (would_block(errno) || errno == EINTR)) return;
    deliver(connection, n, wanted);
}

void EventLoop::send_output(Connection& connection) {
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
                timers.set(connection.id(), Clock::now() + limits.send_time);
            if (!watch(connection, EPOLLOUT)) destroy(connection);
            return;
        } else {
            // When send returns zero or a hard error, the peer cannot take the rest, so the
            // connection goes.
            destroy(connection);
            return;
        }
    }
    // This is also reached when the output was empty from the start.
    reply_sent(connection);
}

// Drops what the peer still sends, up to limits.discard_bytes in all. For example, with
// discard_bytes at 65536 and 60000 already discarded, at most 5536 are asked for. An end of
// stream, an error or reaching the limit destroys the connection.
void EventLoop::discard_input(Connection& connection) {
    const size_t wanted = std::min(receive_buffer.size(), limits.discard_bytes - connection.discarded);
    const ssize_t n = ::recv(descriptor_of(connection.socket), receive_buffer.data(), wanted, MSG_DONTWAIT);
    if (n < 0 && (would_block(errno) || errno == EINTR)) return;
    if (n > 0) connection.discarded += static_cast<size_t>(n);
    if (n <= 0 || connection.discarded >= limits.discard_bytes) destroy(connection);
}

bool EventLoop::await_bytes(Connection& connection) { return watch(connection, EPOLLIN); }

// The registered mask is kept in watched_events, so asking for the same events again costs
// nothing. A mask of 0 means the connection is not yet in the epoll set, hence ADD; otherwise MOD
// is used. On failure watched_events stays as it was.
bool EventLoop::watch(Connection& connection, uint32_t events) {
    if (connection.watched_events == events) return true;
    epoll_event event{};
    event.events = events;
    event.data.u64 = connection.id();
    const int operation = connection.watched_events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(descriptor_of(epoll), operation, descriptor_of(connection.socket), &event) != 0) return false;
    connection.watched_events = events;
    return true;
}

// The order matters. The timer is cancelled so that take_due cannot name a connection that is
// gone. The service is told while the connection still exists, and only then is it erased.
void EventLoop::destroy(Connection& connection) {
    const uint64_t id = connection.id();
    timers.cancel(id);
    service.closed(connection);
    // Destroying the connection closes its socket, which leaves the epoll set.
    connections.erase(id);
    // A freed place may let paused listeners accept again.
    if (connections.size() < capacity) resume_listeners();
}

}  // namespace kestrune::platform
