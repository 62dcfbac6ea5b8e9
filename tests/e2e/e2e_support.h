// What the end-to-end tests need besides the shared test support.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "testsupport/loopback_client.h"
#include "testsupport/sanitized_build.h"

namespace kestrune::testsupport {

// Checks `condition` every few milliseconds until it holds or `timeout`
// passes; whether it held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits until something accepts connections on 127.0.0.1:port: the node
// prints its start-up lines before its listener threads have bound.
bool wait_until_listening(uint16_t port, int timeout_ms = 5000);

// Whether the node still holds the connection (it has not ended it).
bool still_open(const LoopbackClient& client);

// Binds and listens on 0.0.0.0:port, as another program holding the port
// would; -1 on failure.
int hold_port(uint16_t port);

// Output of a shell command (standard output only).
std::string run_command(const std::string& command);

}  // namespace kestrune::testsupport
