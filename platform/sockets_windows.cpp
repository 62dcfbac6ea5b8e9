#include <climits>

#include "platform/non_blocking_windows.h"
#include "platform/sockets.h"

namespace kestrune::platform {

// Winsock raises no signal for a peer that has gone: a plain send will do.
long send_bytes(SOCKET socket, const void* data, size_t length) {
    const int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    const int sent = ::send(socket, static_cast<const char*>(data), chunk, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

void stop_sending(SOCKET socket) { ::shutdown(socket, SD_SEND); }

bool make_non_blocking(SOCKET socket) {
    u_long non_blocking = 1;
    // FIONBIO is built unsigned; ioctlsocket takes the same bits as a long.
    return ::ioctlsocket(socket, static_cast<long>(static_cast<uint32_t>(FIONBIO)), &non_blocking) == 0;
}

}  // namespace kestrune::platform
