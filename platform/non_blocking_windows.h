// Puts a Winsock socket in non-blocking mode: a plain recv or send on it
// then returns WSAEWOULDBLOCK instead of waiting.
#pragma once

#include <winsock2.h>

namespace kestrune::platform {

// False, with WSAGetLastError set, when the system refuses.
bool make_non_blocking(SOCKET socket);

}  // namespace kestrune::platform
