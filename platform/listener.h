// Set-up and wake-up of a listening TCP socket, and accepting from it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sockets.h"

namespace kestrune::platform {

// The platform's largest listen backlog.
constexpr int LARGEST_LISTEN_BACKLOG = SOMAXCONN;

// Whether other listeners of this process may bind the same port, each
// taking its own part of the newcomers (SO_REUSEPORT).
enum class PortSharing { exclusive, shared };

// Opens an IPv4 stream socket bound to `port` on every local address
// (0.0.0.0; port 0 picks a free port) and listening with `backlog`.
// A restarted node can bind while connections it closed are still in
// TIME_WAIT (SO_REUSEADDR on POSIX; Windows allows it as it is). On failure returns INVALID_SOCKET with
// `error` set to the system's reason ("Address already in use"); nothing is
// left open. A shared port is refused while a listener that does not share
// it holds the port.
SOCKET open_listener(uint16_t port, int backlog, std::string& error, PortSharing sharing = PortSharing::exclusive);

// The local port `listener` is bound to, in host order; 0 when unknown.
uint16_t bound_port(SOCKET listener);

// Accepts one connection without waiting, as a non-blocking socket, and
// sets `peer_address` to the peer's IPv4 address (host order).
// INVALID_SOCKET, with the system's error set (errno, or WSAGetLastError on
// Windows), when accept fails or none is waiting.
SOCKET accept_connection(SOCKET listener, uint32_t& peer_address);

}  // namespace kestrune::platform
