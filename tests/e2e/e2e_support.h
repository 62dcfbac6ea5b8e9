// What the end-to-end tests need besides the shared test support.
#pragma once

#include <cstdint>
#include <string>

#include "testsupport/sanitized_build.h"

namespace kestrune::testsupport {

// Waits until something accepts connections on 127.0.0.1:port: the node
// prints its start-up lines before its listener threads have bound.
bool wait_until_listening(uint16_t port, int timeout_ms = 5000);

// Binds and listens on 0.0.0.0:port, as another program holding the port
// would; -1 on failure.
int hold_port(uint16_t port);

// Output of a shell command (standard output only).
std::string run_command(const std::string& command);

}  // namespace kestrune::testsupport
