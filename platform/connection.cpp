#include "platform/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace kestrune::platform {
namespace {

// Whole milliseconds left until `deadline`, rounded up so that a wait never
// ends just short of it and spins; 0 once it has passed.
int milliseconds_until(Connection::Clock::time_point deadline) {
    const auto left = deadline - Connection::Clock::now();
    if (left <= Connection::Clock::duration::zero()) return 0;
    const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(rounded)>(rounded, INT_MAX));
}

}  // namespace

Connection::Connection(OwnedSocket accepted_socket) : socket(std::move(accepted_socket)), accepted(Clock::now()) {}

size_t Connection::receive(void* buffer, size_t capacity, Clock::time_point deadline) {
    const int descriptor = to_descriptor(socket.get());
    for (;;) {
        const int wait = milliseconds_until(deadline);
        if (wait == 0) return 0;
        // Bytes are usually there already (a request arrives with its
        // connection), so the receive comes first and the wait only when it
        // finds nothing: one system call instead of two.
        const ssize_t n = ::recv(descriptor, buffer, capacity, MSG_DONTWAIT);
        if (n > 0) {
            last_received.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            return static_cast<size_t>(n);
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return 0;
        pollfd watched{descriptor, POLLIN, 0};
        if (::poll(&watched, 1, wait) < 0 && errno != EINTR) return 0;
    }
}

bool Connection::send_all(const void* data, size_t length) {
    const auto* next = static_cast<const char*>(data);
    while (length > 0) {
        const long sent = send_bytes(socket.get(), next, length);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        next += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

void Connection::set_send_timeout(int seconds) {
    const timeval limit{seconds, 0};
    ::setsockopt(to_descriptor(socket.get()), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void Connection::finish_sending(size_t discard_limit, Clock::time_point deadline) {
    ::shutdown(to_descriptor(socket.get()), SHUT_WR);
    char discarded[4096];
    for (size_t total = 0; total < discard_limit;) {
        const size_t n = receive(discarded, std::min(sizeof discarded, discard_limit - total), deadline);
        if (n == 0) return;
        total += n;
    }
}

void Connection::interrupt() { ::shutdown(to_descriptor(socket.get()), SHUT_RDWR); }

bool Connection::idles_longer_than(const Connection& other) const {
    const Clock::rep mine = last_received.load(std::memory_order_relaxed);
    const Clock::rep theirs = other.last_received.load(std::memory_order_relaxed);
    if ((mine == 0) != (theirs == 0)) return mine == 0;
    if (mine == 0) return accepted < other.accepted;
    return mine < theirs;
}

}  // namespace kestrune::platform
