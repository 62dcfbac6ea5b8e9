// The event loop on an I/O completion port: one thread per service, whose
// port the listening socket and every connection report to; a task for the
// thread is a packet posted to it by hand. The thread keeps accepts
// (AcceptEx) in flight, for a waiting service never more than the cap has
// room for, so a full cap leaves newcomers in the system's backlog.
//
// One thread, however many are asked for: handing newcomers to other
// threads' ports was measured (under wine, 2 000 idle holders and a probe of
// 20 calls a second) to serve 39 % of the probes against 100 % (p99 492 ms)
// when one thread serves them all, and the waiting it saves is what the
// port does best.
//
// A connection waits for bytes with a receive of no bytes, which completes
// when bytes (or the end) arrive and holds no buffer meanwhile; the bytes
// are then read without waiting, as on POSIX. A reply that cannot leave at
// once goes out as an overlapped send. A socket is closed only once the port
// has reported every request on it, so the system never writes into memory
// that was freed.
#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/event_loop_impl.h"
#include "platform/io_request_windows.h"
#include "platform/listener.h"
#include "platform/non_blocking_windows.h"

namespace kestrune::platform {
namespace {

// Completion keys: a socket's request, or a task waiting.
constexpr ULONG_PTR SOCKET_KEY = 1;
constexpr ULONG_PTR WAKE_KEY = 2;
// Accepts kept in flight: enough that a burst of connects finds one ready.
constexpr size_t ACCEPTS_IN_FLIGHT = 64;
constexpr ULONG ENTRIES_PER_WAIT = 256;
// AcceptEx writes both addresses, each with 16 bytes to spare.
constexpr DWORD ACCEPT_ADDRESS_SIZE = sizeof(sockaddr_in) + 16;
// How long a thread's end waits for the system to report the requests it
// has cancelled; one never reported keeps its memory rather than have it
// freed under the system.
constexpr DWORD RETIRE_WAIT_MILLISECONDS = 10000;

[[noreturn]] void throw_last_error(const char* what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// Failures that a later request may not share.
bool out_of_resources(int error) { return error == WSAENOBUFS || error == WSAEMFILE || error == WSA_NOT_ENOUGH_MEMORY; }

// The socket's error for a reported request; 0 when it succeeded.
int request_error(SOCKET socket, IoRequest& request, DWORD& transferred) {
    DWORD flags = 0;
    if (::WSAGetOverlappedResult(socket, &request.overlapped, &transferred, FALSE, &flags)) return 0;
    return ::WSAGetLastError();
}

// Winsock's extensions (AcceptEx and its kin) are reached through the
// socket's own provider.
template <typename Function>
bool extension_function(SOCKET socket, GUID id, Function& function, std::string& error) {
    DWORD returned = 0;
    if (::WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function, &returned,
                   nullptr, nullptr) == 0)
        return true;
    error = std::system_category().message(::WSAGetLastError());
    return false;
}

bool report_to(HANDLE port, SOCKET socket) {
    return ::CreateIoCompletionPort(reinterpret_cast<HANDLE>(socket), port, SOCKET_KEY, 0) != nullptr;
}

// A connection with the two requests it may have in flight.
class IocpConnection final : public Connection {
public:
    IocpConnection(DeadlineTimers& deadlines, uint64_t connection_id, OwnedSocket accepted, uint32_t peer)
        : Connection(deadlines, connection_id, std::move(accepted), peer) {}

    bool in_flight() const { return receive_request.in_flight || send_request.in_flight; }

    IoRequest receive_request{IoRequest::Kind::receive, id()};
    IoRequest send_request{IoRequest::Kind::send, id()};
};

// One accept in flight: the socket that the next newcomer becomes.
struct AcceptSlot {
    static AcceptSlot& of(IoRequest& reported) { return *reinterpret_cast<AcceptSlot*>(&reported); }

    IoRequest request{IoRequest::Kind::accept, LISTENER_ID};  // first, so that a reported request is its slot
    OwnedSocket newcomer;
    bool retired = false;  // its listener is gone: freed once reported
    char addresses[2 * ACCEPT_ADDRESS_SIZE] = {};
};

static_assert(std::is_standard_layout_v<AcceptSlot>, "a reported request must convert to its slot");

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
    bool adopt_listener(SOCKET listening, std::string& error);
    void forget_listener();
    // Keeps as many accepts in flight as the cap leaves room for.
    void resume_accepting();
    void retry_listening_at(Clock::time_point when) { timers.set(LISTEN_RETRY_ID, when); }
    void stop_retrying() { timers.cancel(LISTEN_RETRY_ID); }
    // A newcomer accepted and reporting to this thread's port.
    void take_over(OwnedSocket accepted, uint32_t peer, bool place_taken);

    const HANDLE port;

private:
    void run();
    void run_tasks();
    void on_deadlines();
    void on_completion(const OVERLAPPED_ENTRY& entry);
    void on_accepted(AcceptSlot& slot);
    // False when the listener is to pause: the system lacks resources.
    bool post_accept(AcceptSlot& slot);
    AcceptSlot& free_slot();
    // Whether a waiting service has room for one more accept in flight.
    bool room_for_an_accept();
    void admit(OwnedSocket accepted, uint32_t peer, TakenPlace& place);
    void on_readable(IocpConnection& connection);
    void on_deadline(IocpConnection& connection);
    void discard_input(IocpConnection& connection);
    void send_output(IocpConnection& connection);
    void on_sent(IocpConnection& connection);
    // Carries out what the last handler call asked for.
    void advance(IocpConnection& connection);
    // Has the port report when bytes (or the end) arrive; false when the
    // system refuses: the connection cannot go on.
    bool await_bytes(IocpConnection& connection);
    void destroy(IocpConnection& connection);
    // Holds `connection` until the requests it has in flight are reported.
    void retire(std::unique_ptr<IocpConnection> connection);
    // At the thread's end: cancels every request and waits for the reports.
    void retire_everything();

    Impl& owner;
    std::mutex tasks_mutex;
    std::vector<std::function<void()>> tasks;
    // The rest belongs to the thread.
    bool stopping = false;
    DeadlineTimers timers;
    SOCKET listener = INVALID_SOCKET;
    LPFN_ACCEPTEX accept_ex = nullptr;
    LPFN_GETACCEPTEXSOCKADDRS accept_ex_addresses = nullptr;
    std::unordered_map<AcceptSlot*, std::unique_ptr<AcceptSlot>> slots;
    size_t accepts_in_flight = 0;
    std::unordered_map<uint64_t, std::unique_ptr<IocpConnection>> connections;
    std::unordered_map<uint64_t, std::unique_ptr<IocpConnection>> retired;
    std::vector<char> receive_buffer;
    std::thread thread;
};

// The loop's threads.

EventLoop::Impl::Thread::Thread(Impl& loop)
    : port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)), owner(loop),
      receive_buffer(MAX_RECEIVE_SIZE) {
    if (port == nullptr) throw_last_error("CreateIoCompletionPort");
    try {
        thread = std::thread(&Thread::run, this);
    } catch (...) {
        ::CloseHandle(port);
        throw;
    }
}

EventLoop::Impl::Thread::~Thread() {
    stop();
    retire_everything();
    ::CloseHandle(port);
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
    // Refused only for want of memory: the task then runs at the thread's next
    // wake-up.
    (void)::PostQueuedCompletionStatus(port, 0, WAKE_KEY, nullptr);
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

bool EventLoop::Impl::Thread::adopt_listener(SOCKET listening, std::string& error) {
    if (!extension_function(listening, WSAID_ACCEPTEX, accept_ex, error) ||
        !extension_function(listening, WSAID_GETACCEPTEXSOCKADDRS, accept_ex_addresses, error))
        return false;
    if (!report_to(port, listening)) {
        error = std::system_category().message(static_cast<int>(::GetLastError()));
        return false;
    }
    listener = listening;
    resume_accepting();
    return true;
}

void EventLoop::Impl::Thread::forget_listener() {
    timers.cancel(LISTENER_ID);
    if (listener == INVALID_SOCKET) return;
    for (auto slot = slots.begin(); slot != slots.end();) {
        if (slot->second->request.in_flight) {
            slot->second->retired = true;
            ++slot;
        } else {
            slot = slots.erase(slot);
        }
    }
    // Every accept in flight ends, and the port reports each.
    ::CancelIoEx(reinterpret_cast<HANDLE>(listener), nullptr);
    accepts_in_flight = 0;
    listener = INVALID_SOCKET;
}

void EventLoop::Impl::Thread::run() {
    std::vector<OVERLAPPED_ENTRY> entries(ENTRIES_PER_WAIT);
    while (!stopping) {
        const int wait = timers.milliseconds_until_next(Clock::now());
        ULONG count = 0;
        if (::GetQueuedCompletionStatusEx(port, entries.data(), ENTRIES_PER_WAIT, &count,
                                          wait < 0 ? INFINITE : static_cast<DWORD>(wait), FALSE)) {
            for (ULONG i = 0; i < count; ++i) on_completion(entries[i]);
        }
        on_deadlines();
    }
}

void EventLoop::Impl::Thread::run_tasks() {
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

void EventLoop::Impl::Thread::on_completion(const OVERLAPPED_ENTRY& entry) {
    if (entry.lpCompletionKey == WAKE_KEY) {
        // Every task waiting runs, so a packet found with none left is spent.
        run_tasks();
        return;
    }
    IoRequest& request = IoRequest::of(entry.lpOverlapped);
    request.in_flight = false;
    if (request.kind == IoRequest::Kind::accept) {
        on_accepted(AcceptSlot::of(request));
        return;
    }
    if (const auto gone = retired.find(request.owner); gone != retired.end()) {
        if (!gone->second->in_flight()) retired.erase(gone);
        return;
    }
    const auto held = connections.find(request.owner);
    if (held == connections.end()) return;
    IocpConnection& connection = *held->second;
    if (request.kind == IoRequest::Kind::send) {
        on_sent(connection);
    } else if (connection.state == Connection::State::reading) {
        on_readable(connection);
    } else if (connection.state == Connection::State::lingering) {
        discard_input(connection);
    }
    // A receive reported while the reply is out changes nothing: the reply
    // goes on, and lingering asks again.
}

void EventLoop::Impl::Thread::on_accepted(AcceptSlot& slot) {
    OwnedSocket accepted = std::move(slot.newcomer);
    if (slot.retired) {
        slots.erase(&slot);
        return;
    }
    --accepts_in_flight;
    DWORD transferred = 0;
    const int error = request_error(listener, slot.request, transferred);
    // A waiting service takes the newcomer's place here, where the accepts
    // in flight are counted; it fails only when the cap was lowered.
    const bool place_taken = owner.when_full == WhenFull::wait;
    if (error == 0 && place_taken && !owner.cap.try_take()) {
        resume_accepting();
        return;
    }
    // The accepted socket takes the listener's settings, so that shutdown
    // works on it, and is read without waiting.
    if (error == 0 &&
        ::setsockopt(accepted.get(), SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, reinterpret_cast<const char*>(&listener),
                     sizeof listener) == 0 &&
        make_non_blocking(accepted.get())) {
        sockaddr* local = nullptr;
        sockaddr* remote = nullptr;
        int local_length = 0;
        int remote_length = 0;
        accept_ex_addresses(slot.addresses, 0, ACCEPT_ADDRESS_SIZE, ACCEPT_ADDRESS_SIZE, &local, &local_length, &remote,
                            &remote_length);
        const uint32_t peer = remote != nullptr && remote->sa_family == AF_INET
                                  ? ntohl(reinterpret_cast<const sockaddr_in*>(remote)->sin_addr.s_addr)
                                  : 0;
        if (report_to(port, accepted.get())) {
            take_over(std::move(accepted), peer, place_taken);
        } else if (place_taken) {
            owner.cap.give_back();
        }
    } else {
        if (error == 0 && place_taken) owner.cap.give_back();
        if (out_of_resources(error)) timers.set(LISTENER_ID, Clock::now() + ACCEPT_RETRY_DELAY);
    }
    resume_accepting();
}

void EventLoop::Impl::Thread::resume_accepting() {
    const bool waits_when_full = owner.when_full == WhenFull::wait;
    while (listener != INVALID_SOCKET && !timers.has(LISTENER_ID) && accepts_in_flight < ACCEPTS_IN_FLIGHT) {
        if (waits_when_full && !room_for_an_accept()) return;
        if (!post_accept(free_slot())) {
            timers.set(LISTENER_ID, Clock::now() + ACCEPT_RETRY_DELAY);
            return;
        }
    }
}

bool EventLoop::Impl::Thread::room_for_an_accept() { return owner.cap.held() + accepts_in_flight < owner.cap.limit(); }

AcceptSlot& EventLoop::Impl::Thread::free_slot() {
    for (auto& [key, slot] : slots)
        if (!slot->request.in_flight && !slot->retired) return *slot;
    auto made = std::make_unique<AcceptSlot>();
    AcceptSlot& slot = *made;
    slots.emplace(&slot, std::move(made));
    return slot;
}

bool EventLoop::Impl::Thread::post_accept(AcceptSlot& slot) {
    for (;;) {
        slot.newcomer = OwnedSocket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
        if (!slot.newcomer.valid()) return false;
        DWORD received = 0;
        if (accept_ex(listener, slot.newcomer.get(), slot.addresses, 0, ACCEPT_ADDRESS_SIZE, ACCEPT_ADDRESS_SIZE,
                      &received, slot.request.start()) ||
            ::WSAGetLastError() == ERROR_IO_PENDING) {
            ++accepts_in_flight;
            return true;
        }
        slot.request.in_flight = false;
        // A peer that reset before it was accepted is gone; the next may not be.
        if (::WSAGetLastError() != WSAECONNRESET) return false;
    }
}

void EventLoop::Impl::Thread::take_over(OwnedSocket accepted, uint32_t peer, bool place_taken) {
    {
        TakenPlace place(owner.cap);
        if (place_taken) place.adopt();
        try {
            admit(std::move(accepted), peer, place);
        } catch (...) {
            // This newcomer alone is lost (no memory, say): it was closed as the
            // exception unwound, and the loop goes on.
        }
    }  // a place the newcomer did not keep is given back here
    resume_accepting();
}

void EventLoop::Impl::Thread::admit(OwnedSocket accepted, uint32_t peer, TakenPlace& place) {
    auto owned = std::make_unique<IocpConnection>(timers, owner.next_id++, std::move(accepted), peer);
    if (!place.is_taken() && !place.try_take()) {
        const std::optional<uint64_t> victim = owner.service.make_room(*owned);
        const auto held = victim ? connections.find(*victim) : connections.end();
        if (held == connections.end()) return;
        destroy(*held->second);
        place.take();
    }
    owned->handler = owner.service.open(*owned);
    if (!owned->handler) return;
    IocpConnection& connection = *owned;
    connections.emplace(connection.id(), std::move(owned));
    place.keep();
    // A request usually arrives with its connection: one receive now often
    // finishes it without a request to the system.
    on_readable(connection);
}

void EventLoop::Impl::Thread::on_readable(IocpConnection& connection) {
    const size_t wanted = std::min(connection.handler->receive_capacity(), receive_buffer.size());
    const int n = ::recv(connection.socket.get(), receive_buffer.data(), static_cast<int>(wanted), 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        if (!await_bytes(connection)) destroy(connection);
        return;
    }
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

void EventLoop::Impl::Thread::on_deadline(IocpConnection& connection) {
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

void EventLoop::Impl::Thread::advance(IocpConnection& connection) {
    switch (connection.state) {
        case Connection::State::reading:
        case Connection::State::lingering:
            if (!await_bytes(connection)) destroy(connection);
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

void EventLoop::Impl::Thread::send_output(IocpConnection& connection) {
    while (connection.sent < connection.output.size()) {
        const long n = send_bytes(connection.socket.get(), connection.output.data() + connection.sent,
                                  connection.output.size() - connection.sent);
        if (n > 0) {
            connection.sent += static_cast<size_t>(n);
        } else if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            // The rest leaves as the peer reads; each step has the send time.
            WSABUF rest{static_cast<ULONG>(std::min<size_t>(connection.output.size() - connection.sent, ULONG_MAX)),
                        connection.output.data() + connection.sent};
            if (::WSASend(connection.socket.get(), &rest, 1, nullptr, 0, connection.send_request.start(), nullptr) !=
                    0 &&
                ::WSAGetLastError() != WSA_IO_PENDING) {
                connection.send_request.in_flight = false;
                destroy(connection);
                return;
            }
            timers.set(connection.id(), Clock::now() + owner.limits.send_time);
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
    ::shutdown(connection.socket.get(), SD_SEND);
    connection.state = Connection::State::lingering;
    timers.set(connection.id(), Clock::now() + owner.limits.discard_time);
    if (!await_bytes(connection)) destroy(connection);
}

void EventLoop::Impl::Thread::on_sent(IocpConnection& connection) {
    DWORD transferred = 0;
    if (request_error(connection.socket.get(), connection.send_request, transferred) != 0) {
        destroy(connection);
        return;
    }
    connection.sent += transferred;
    send_output(connection);
}

void EventLoop::Impl::Thread::discard_input(IocpConnection& connection) {
    const size_t wanted = std::min(receive_buffer.size(), owner.limits.discard_bytes - connection.discarded);
    const int n = ::recv(connection.socket.get(), receive_buffer.data(), static_cast<int>(wanted), 0);
    if (n > 0) connection.discarded += static_cast<size_t>(n);
    const bool waits = n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK;
    if ((!waits && n <= 0) || connection.discarded >= owner.limits.discard_bytes || !await_bytes(connection))
        destroy(connection);
}

bool EventLoop::Impl::Thread::await_bytes(IocpConnection& connection) {
    if (connection.receive_request.in_flight) return true;
    WSABUF nothing{0, nullptr};
    DWORD flags = 0;
    if (::WSARecv(connection.socket.get(), &nothing, 1, nullptr, &flags, connection.receive_request.start(), nullptr) ==
            0 ||
        ::WSAGetLastError() == WSA_IO_PENDING)
        return true;
    connection.receive_request.in_flight = false;
    return false;
}

void EventLoop::Impl::Thread::destroy(IocpConnection& connection) {
    const uint64_t id = connection.id();
    timers.cancel(id);
    owner.service.closed(connection);
    const auto held = connections.find(id);
    std::unique_ptr<IocpConnection> owned = std::move(held->second);
    connections.erase(held);
    retire(std::move(owned));
    owner.cap.give_back();
    resume_accepting();
}

void EventLoop::Impl::Thread::retire(std::unique_ptr<IocpConnection> connection) {
    if (!connection->in_flight()) return;  // closed here
    // The socket closes once the port has reported every request on it.
    ::CancelIoEx(reinterpret_cast<HANDLE>(connection->socket.get()), nullptr);
    const uint64_t id = connection->id();
    retired.emplace(id, std::move(connection));
}

void EventLoop::Impl::Thread::retire_everything() {
    while (!connections.empty()) {
        const auto held = connections.begin();
        std::unique_ptr<IocpConnection> owned = std::move(held->second);
        connections.erase(held);
        retire(std::move(owned));
    }
    forget_listener();
    const auto waiting = [this] {
        return !retired.empty() ||
               std::any_of(slots.begin(), slots.end(), [](const auto& slot) { return slot.second->request.in_flight; });
    };
    std::vector<OVERLAPPED_ENTRY> entries(ENTRIES_PER_WAIT);
    while (waiting()) {
        ULONG count = 0;
        if (!::GetQueuedCompletionStatusEx(port, entries.data(), ENTRIES_PER_WAIT, &count, RETIRE_WAIT_MILLISECONDS,
                                           FALSE)) {
            // Never reported: left, not freed under the system.
            for (auto& [id, connection] : retired) (void)connection.release();
            for (auto& [key, slot] : slots) (void)slot.release();
            return;
        }
        for (ULONG i = 0; i < count; ++i)
            if (entries[i].lpCompletionKey == SOCKET_KEY) on_completion(entries[i]);
    }
}

// The loop as a whole.

size_t EventLoop::Impl::threads_to_start(size_t asked) {
    (void)asked;
    return 1;
}

bool EventLoop::Impl::share_listener(SOCKET listening, std::string& error) {
    return threads.front()->adopt_listener(listening, error);
}

}  // namespace kestrune::platform

#include "platform/event_loop_impl-inl.h"
