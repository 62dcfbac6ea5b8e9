#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/event_loop.h"
#include "platform/non_blocking_windows.h"

namespace kestrune::platform {
namespace {

// Completion keys: a socket's requests, or a task waiting (posted by hand).
constexpr ULONG_PTR SOCKET_KEY = 1;
constexpr ULONG_PTR WAKE_KEY = 2;
// Accepts kept in flight on each listener: enough that a burst of connects
// finds one ready, few enough that a full loop turns few away.
constexpr size_t ACCEPTS_PER_LISTENER = 16;
constexpr ULONG ENTRIES_PER_WAIT = 256;
// AcceptEx writes both addresses, each with 16 bytes to spare.
constexpr DWORD ACCEPT_ADDRESS_SIZE = sizeof(sockaddr_in) + 16;
// How long the loop's end waits for the system to report requests it has
// cancelled; one never reported keeps its memory rather than have it freed
// under the system.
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

OwnedSocket overlapped_socket() {
    return OwnedSocket(
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

}  // namespace

// One accept in flight: the socket that the next newcomer becomes.
struct AcceptSlot {
    explicit AcceptSlot(uint64_t listener_id) : request(IoRequest::Kind::accept, listener_id) {}
    static AcceptSlot& of(IoRequest& reported) { return *reinterpret_cast<AcceptSlot*>(&reported); }

    IoRequest request;  // first, so that a reported request is its slot
    OwnedSocket newcomer;
    char addresses[2 * ACCEPT_ADDRESS_SIZE] = {};
};

static_assert(std::is_standard_layout_v<AcceptSlot>, "a reported request must convert to its slot");

struct EventLoop::Listener {
    uint64_t id = 0;
    OwnedSocket socket;
    LPFN_ACCEPTEX accept_ex = nullptr;
    std::vector<std::unique_ptr<AcceptSlot>> slots;

    size_t in_flight() const {
        return static_cast<size_t>(
            std::count_if(slots.begin(), slots.end(), [](const auto& slot) { return slot->request.in_flight; }));
    }
};

EventLoop::EventLoop(Service& served, WhenFull full, size_t max_connections, ReplyLimits reply_limits)
    : service(served), when_full(full), capacity(max_connections), limits(reply_limits),
      port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)), receive_buffer(MAX_RECEIVE_SIZE) {
    if (port == nullptr) throw_last_error("CreateIoCompletionPort");
    try {
        thread = std::thread(&EventLoop::run, this);
    } catch (...) {
        ::CloseHandle(port);
        throw;
    }
}

EventLoop::~EventLoop() {
    {
        std::lock_guard<std::mutex> lock(tasks_mutex);
        tasks.emplace_back([this] { stopping = true; });
    }
    wake_up();
    thread.join();
    retire_everything();
    ::CloseHandle(port);
}

void EventLoop::wake_up() { ::PostQueuedCompletionStatus(port, 0, WAKE_KEY, nullptr); }

void EventLoop::add_listener(OwnedSocket socket) {
    auto listener = std::make_unique<Listener>();
    GUID accept_ex_id = WSAID_ACCEPTEX;
    DWORD returned = 0;
    if (::WSAIoctl(socket.get(), SIO_GET_EXTENSION_FUNCTION_POINTER, &accept_ex_id, sizeof accept_ex_id,
                   &listener->accept_ex, sizeof listener->accept_ex, &returned, nullptr, nullptr) != 0)
        throw std::system_error(::WSAGetLastError(), std::system_category(), "WSAIoctl");
    if (::CreateIoCompletionPort(reinterpret_cast<HANDLE>(socket.get()), port, SOCKET_KEY, 0) == nullptr)
        throw_last_error("CreateIoCompletionPort");
    listener->socket = std::move(socket);
    listener->id = next_id++;
    listeners.emplace(listener->id, std::move(listener));
    post_accepts();
}

void EventLoop::close_listeners() {
    for (auto& [id, listener] : listeners) {
        timers.cancel(id);
        if (listener->in_flight() == 0) continue;
        accepts_in_flight -= listener->in_flight();
        // Its accepts end, which the port then reports.
        ::CancelIoEx(reinterpret_cast<HANDLE>(listener->socket.get()), nullptr);
        retired_listeners.emplace(id, std::move(listener));
    }
    listeners.clear();
}

void EventLoop::set_capacity(size_t max_connections) {
    capacity = max_connections;
    post_accepts();
}

void EventLoop::run() {
    std::vector<OVERLAPPED_ENTRY> entries(ENTRIES_PER_WAIT);
    while (!stopping) {
        const int wait = timers.milliseconds_until_next(Clock::now());
        ULONG count = 0;
        if (::GetQueuedCompletionStatusEx(port, entries.data(), ENTRIES_PER_WAIT, &count,
                                          wait < 0 ? INFINITE : static_cast<DWORD>(wait), FALSE)) {
            for (ULONG i = 0; i < count; ++i) on_completion(entries[i]);
        }
        for (const uint64_t id : timers.take_due(Clock::now())) {
            if (const auto connection = connections.find(id); connection != connections.end()) {
                on_deadline(*connection->second);
            } else if (listeners.count(id) != 0) {
                // The pause after a failed accept is over.
                post_accepts();
            }
        }
    }
}

void EventLoop::run_tasks() {
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard<std::mutex> lock(tasks_mutex);
        taken.swap(tasks);
    }
    for (const auto& task : taken) task();
}

void EventLoop::on_completion(const OVERLAPPED_ENTRY& entry) {
    if (entry.lpCompletionKey == WAKE_KEY) {
        run_tasks();
        return;
    }
    IoRequest& request = IoRequest::of(entry.lpOverlapped);
    request.in_flight = false;
    if (request.kind == IoRequest::Kind::accept) {
        if (const auto listener = listeners.find(request.owner); listener != listeners.end()) {
            on_accepted(*listener->second, request);
        } else if (const auto retired = retired_listeners.find(request.owner);
                   retired != retired_listeners.end() && retired->second->in_flight() == 0) {
            retired_listeners.erase(retired);
        }
        return;
    }
    if (const auto retired = retired_connections.find(request.owner); retired != retired_connections.end()) {
        const Connection& connection = *retired->second;
        if (!connection.receive_request.in_flight && !connection.send_request.in_flight)
            retired_connections.erase(retired);
        return;
    }
    const auto held = connections.find(request.owner);
    if (held == connections.end()) return;
    Connection& connection = *held->second;
    if (request.kind == IoRequest::Kind::send) {
        on_sent(connection, request);
    } else if (connection.state == Connection::State::reading) {
        on_readable(connection);
    } else if (connection.state == Connection::State::lingering) {
        discard_input(connection);
    }
    // A receive reported while the reply is out changes nothing: the reply
    // goes on, and lingering asks again.
}

void EventLoop::on_accepted(Listener& listener, IoRequest& request) {
    AcceptSlot& slot = AcceptSlot::of(request);
    --accepts_in_flight;
    DWORD transferred = 0;
    const int error = request_error(listener.socket.get(), request, transferred);
    OwnedSocket accepted = std::move(slot.newcomer);
    const SOCKET listening = listener.socket.get();
    // The accepted socket takes the listener's settings, so that shutdown
    // and getpeername work on it; it is then read without waiting, as on
    // POSIX, and its requests report to this loop's port.
    if (error == 0 &&
        ::setsockopt(accepted.get(), SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, reinterpret_cast<const char*>(&listening),
                     sizeof listening) == 0 &&
        make_non_blocking(accepted.get()) &&
        ::CreateIoCompletionPort(reinterpret_cast<HANDLE>(accepted.get()), port, SOCKET_KEY, 0) != nullptr) {
        sockaddr_in address{};
        int length = sizeof address;
        const uint32_t peer = ::getpeername(accepted.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                                      address.sin_family == AF_INET
                                  ? ntohl(address.sin_addr.s_addr)
                                  : 0;
        try {
            admit(std::move(accepted), peer);
        } catch (...) {
            // This newcomer alone is lost (no memory, say): it was closed as the
            // exception unwound, and the loop goes on.
        }
    } else if (out_of_resources(error)) {
        pause_after_failure(request.owner);
    }
    post_accepts();
}

void EventLoop::post_accepts() {
    for (auto& [id, listener] : listeners) {
        if (timers.has(id)) continue;  // in its pause after a failed accept
        while (listener->in_flight() < ACCEPTS_PER_LISTENER) {
            // A full loop that waits accepts nothing: newcomers wait in the
            // system's backlog until a connection ends.
            if (when_full == WhenFull::wait && connections.size() + accepts_in_flight >= capacity) return;
            if (!post_accept(*listener)) {
                pause_after_failure(id);
                break;
            }
        }
    }
}

bool EventLoop::post_accept(Listener& listener) {
    auto free_slot = std::find_if(listener.slots.begin(), listener.slots.end(),
                                  [](const auto& slot) { return !slot->request.in_flight; });
    if (free_slot == listener.slots.end()) {
        listener.slots.push_back(std::make_unique<AcceptSlot>(listener.id));
        free_slot = listener.slots.end() - 1;
    }
    AcceptSlot& slot = **free_slot;
    for (;;) {
        slot.newcomer = overlapped_socket();
        if (!slot.newcomer.valid()) return false;
        DWORD received = 0;
        if (listener.accept_ex(listener.socket.get(), slot.newcomer.get(), slot.addresses, 0, ACCEPT_ADDRESS_SIZE,
                               ACCEPT_ADDRESS_SIZE, &received, slot.request.start()) ||
            ::WSAGetLastError() == ERROR_IO_PENDING) {
            ++accepts_in_flight;
            return true;
        }
        slot.request.in_flight = false;
        // A peer that reset before it was accepted is gone; the next may not be.
        if (::WSAGetLastError() != WSAECONNRESET) return false;
    }
}

void EventLoop::pause_after_failure(uint64_t listener_id) {
    timers.set(listener_id, Clock::now() + ACCEPT_RETRY_DELAY);
}

void EventLoop::admit(OwnedSocket accepted, uint32_t peer) {
    Connection* opened = open_connection(std::move(accepted), peer);
    // A request usually arrives with its connection: one receive now often
    // finishes it without a request to the system.
    if (opened != nullptr) on_readable(*opened);
}

void EventLoop::on_readable(Connection& connection) {
    const size_t wanted = std::min(connection.handler->receive_capacity(), receive_buffer.size());
    const int n = ::recv(connection.socket.get(), receive_buffer.data(), static_cast<int>(wanted), 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        if (!await_bytes(connection)) destroy(connection);
        return;
    }
    deliver(connection, n, wanted);
}

void EventLoop::send_output(Connection& connection) {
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
            timers.set(connection.id(), Clock::now() + limits.send_time);
            return;
        } else {
            destroy(connection);
            return;
        }
    }
    reply_sent(connection);
}

void EventLoop::on_sent(Connection& connection, IoRequest& request) {
    DWORD transferred = 0;
    if (request_error(connection.socket.get(), request, transferred) != 0) {
        destroy(connection);
        return;
    }
    connection.sent += transferred;
    send_output(connection);
}

void EventLoop::discard_input(Connection& connection) {
    const size_t wanted = std::min(receive_buffer.size(), limits.discard_bytes - connection.discarded);
    const int n = ::recv(connection.socket.get(), receive_buffer.data(), static_cast<int>(wanted), 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        if (!await_bytes(connection)) destroy(connection);
        return;
    }
    if (n > 0) connection.discarded += static_cast<size_t>(n);
    if (n <= 0 || connection.discarded >= limits.discard_bytes) {
        destroy(connection);
    } else if (!await_bytes(connection)) {
        destroy(connection);
    }
}

bool EventLoop::await_bytes(Connection& connection) {
    if (connection.receive_request.in_flight) return true;
    // A receive of no bytes completes when bytes or the end arrive, and
    // takes none of them.
    WSABUF nothing{0, nullptr};
    DWORD flags = 0;
    if (::WSARecv(connection.socket.get(), &nothing, 1, nullptr, &flags, connection.receive_request.start(), nullptr) ==
            0 ||
        ::WSAGetLastError() == WSA_IO_PENDING)
        return true;
    connection.receive_request.in_flight = false;
    return false;
}

void EventLoop::destroy(Connection& connection) {
    const uint64_t id = connection.id();
    timers.cancel(id);
    service.closed(connection);
    const auto held = connections.find(id);
    std::unique_ptr<Connection> owned = std::move(held->second);
    connections.erase(held);
    retire(std::move(owned));
    post_accepts();
}

void EventLoop::retire(std::unique_ptr<Connection> connection) {
    if (!connection->receive_request.in_flight && !connection->send_request.in_flight) return;  // closed here
    // The socket closes once the system has reported every request on it.
    ::CancelIoEx(reinterpret_cast<HANDLE>(connection->socket.get()), nullptr);
    const uint64_t id = connection->id();
    retired_connections.emplace(id, std::move(connection));
}

void EventLoop::retire_everything() {
    while (!connections.empty()) {
        auto held = connections.begin();
        std::unique_ptr<Connection> owned = std::move(held->second);
        connections.erase(held);
        retire(std::move(owned));
    }
    close_listeners();
    std::vector<OVERLAPPED_ENTRY> entries(ENTRIES_PER_WAIT);
    while (!retired_connections.empty() || !retired_listeners.empty()) {
        ULONG count = 0;
        if (!::GetQueuedCompletionStatusEx(port, entries.data(), ENTRIES_PER_WAIT, &count, RETIRE_WAIT_MILLISECONDS,
                                           FALSE)) {
            // Never reported: left, not freed under the system.
            for (auto& [id, connection] : retired_connections) (void)connection.release();
            for (auto& [id, listener] : retired_listeners) (void)listener.release();
            return;
        }
        for (ULONG i = 0; i < count; ++i)
            if (entries[i].lpCompletionKey == SOCKET_KEY) on_completion(entries[i]);
    }
}

}  // namespace kestrune::platform
