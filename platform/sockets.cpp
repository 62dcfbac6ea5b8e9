#include "platform/sockets.h"

#include <sys/socket.h>
#include <unistd.h>

namespace kestrune::platform {

int WSAStartup(uint16_t requested_version, WSADATA* data) {
    if (data != nullptr) {
        data->wVersion = requested_version;
        data->wHighVersion = requested_version;
    }
    return 0;
}

int WSACleanup() { return 0; }

// Through int64_t, -1 widens to all ones, which equals INVALID_SOCKET.
SOCKET to_socket(int descriptor) { return static_cast<SOCKET>(static_cast<int64_t>(descriptor)); }

int to_descriptor(SOCKET socket) { return static_cast<int>(static_cast<int64_t>(socket)); }

int closesocket(SOCKET socket) { return ::close(to_descriptor(socket)) == 0 ? 0 : -1; }

long send_bytes(SOCKET socket, const void* data, size_t length) {
    return ::send(to_descriptor(socket), data, length, MSG_NOSIGNAL);
}

void stop_sending(SOCKET socket) { ::shutdown(to_descriptor(socket), SHUT_WR); }

}  // namespace kestrune::platform
