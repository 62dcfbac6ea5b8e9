#include <winsock2.h>

#include <climits>

#include "testsupport/loopback_socket.h"

namespace kestrune::testsupport {
namespace {

// Every test program that talks to a socket links this file; Winsock must be
// started before the first socket call, as the node's services do.
const struct WinsockStarted {
    WinsockStarted() {
        WSADATA data;
        ::WSAStartup(0x0202, &data);
    }
    ~WinsockStarted() { ::WSACleanup(); }
} winsock_started;

// Winsock hands out small handle values, which an int holds.
SOCKET handle(int socket) { return static_cast<SOCKET>(socket); }

int chunk(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

}  // namespace

int connect_loopback(uint16_t port, int timeout_seconds, uint32_t source_address) {
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return -1;
    const DWORD limit = static_cast<DWORD>(timeout_seconds) * 1000;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(source_address);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if ((source_address != 0 && ::bind(socket, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) ||
        ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(socket);
        return -1;
    }
    return static_cast<int>(socket);
}

long receive_some(int socket, char* data, size_t length) { return ::recv(handle(socket), data, chunk(length), 0); }

long send_some(int socket, const char* data, size_t length) { return ::send(handle(socket), data, chunk(length), 0); }

void end_sending(int socket) { ::shutdown(handle(socket), SD_SEND); }

// Winsock's poll has no hang-up event of its own: a peer that ended reads
// as readable, and these peers send nothing before they end.
bool ended_within(int socket, int milliseconds) {
    WSAPOLLFD watched{handle(socket), POLLRDNORM, 0};
    return ::WSAPoll(&watched, 1, milliseconds) != 0;
}

void close_socket(int socket) { ::closesocket(handle(socket)); }

}  // namespace kestrune::testsupport
