#include <winsock2.h>

#include "platform/listener.h"
#include "platform/non_blocking_windows.h"
#include "platform/socket_error.h"

namespace kestrune::platform {

// Windows lets a listener rebind a port whose closed connections wait in
// TIME_WAIT without any option, and SO_REUSEADDR there would let a second
// listener take a port already held; so neither sharing choice sets one.
SOCKET open_listener(uint16_t port, int backlog, std::string& error, PortSharing sharing) {
    (void)sharing;
    // Overlapped, so that the event loop can accept with AcceptEx; not
    // inherited by any process the node might start.
    const SOCKET listener =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (listener == INVALID_SOCKET) {
        error = socket_error_text(::WSAGetLastError());
        return INVALID_SOCKET;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0) {
        error = socket_error_text(::WSAGetLastError());
        ::closesocket(listener);
        return INVALID_SOCKET;
    }
    return listener;
}

uint16_t bound_port(SOCKET listener) {
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

SOCKET accept_connection(SOCKET listener, uint32_t& peer_address) {
    sockaddr_in address{};
    int length = sizeof address;
    const SOCKET accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&address), &length);
    peer_address = 0;
    if (accepted == INVALID_SOCKET) return INVALID_SOCKET;
    if (!make_non_blocking(accepted)) {
        const int error = ::WSAGetLastError();
        ::closesocket(accepted);
        ::WSASetLastError(error);
        return INVALID_SOCKET;
    }
    if (address.sin_family == AF_INET) peer_address = ntohl(address.sin_addr.s_addr);
    return accepted;
}

}  // namespace kestrune::platform
