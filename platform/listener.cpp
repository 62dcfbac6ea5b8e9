/*
 * Opens, inspects and accepts from an IPv4 listening socket over POSIX calls. Descriptors go out
 * as SOCKET values through to_socket and come back through to_descriptor. A failure returns
 * INVALID_SOCKET, with errno's text in `error` or errno left set.
 */
#include "platform/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace kestrune::platform {
namespace {

std::string last_error() { return std::strerror(errno); }

}  // namespace

SOCKET open_listener(uint16_t port, int backlog, std::string& error) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0) {
        error = last_error();
        return INVALID_SOCKET;
    }
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The three steps stop at the first failure. Whichever fails, the descriptor is closed, so no
    // socket stays open.
    if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor, backlog) != 0) {
        error = last_error();
        closesocket(to_socket(descriptor));
        return INVALID_SOCKET;
    }
    return to_socket(descriptor);
}

uint16_t bound_port(SOCKET listener) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(to_descriptor(listener), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

SOCKET accept_connection(SOCKET listener, uint32_t& peer_address) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // accept4 sets non-blocking and close-on-exec in the same call as the accept.
    const int descriptor = ::accept4(to_descriptor(listener), reinterpret_cast<sockaddr*>(&address), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    // A failed accept yields peer 0. to_socket widens its -1 to INVALID_SOCKET.
    peer_address = descriptor >= 0 && address.sin_family == AF_INET ? ntohl(address.sin_addr.s_addr) : 0;
    return to_socket(descriptor);
}

}  // namespace kestrune::platform
