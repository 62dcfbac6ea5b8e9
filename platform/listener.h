// Set-up and wake-up of a listening TCP socket, and accepting from it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sockets.h"

namespace kestrune::platform {

// The platform's largest listen backlog.
constexpr int LARGEST_LISTEN_BACKLOG = SOMAXCONN;

// Opens an IPv4 stream socket bound to `port` on every local address
// (0.0.0.0; port 0 picks a free port) and listening with `backlog`.
// SO_REUSEADDR is set, so a restarted node can bind while connections it
// closed are still in TIME_WAIT. On failure returns INVALID_SOCKET with
// `error` set to the system's reason ("Address already in use"); nothing is
// left open.
SOCKET open_listener(uint16_t port, int backlog, std::string& error);

// The local port `listener` is bound to, in host order; 0 when unknown.
uint16_t bound_port(SOCKET listener);

// Makes every accept that waits on `listener`, now or later, fail at once.
// The handle stays open; the caller closes it once no thread uses it.
void wake_listener(SOCKET listener);

// Accepts one connection; INVALID_SOCKET when accept fails. The peer's
// address is not kept.
SOCKET accept_connection(SOCKET listener);

}  // namespace kestrune::platform
