// Minimal blocking TCP client and listener on 127.0.0.1 for end-to-end tests.
#pragma once

#include <cstdint>
#include <string>

namespace kestrune::testing {

// Connects to 127.0.0.1:port, retrying until `timeout_ms` passes; -1 on failure.
int connect_loopback(uint16_t port, int timeout_ms = 5000);

// Sends everything; false on failure.
bool send_all(int fd, const std::string& bytes);

// Reads until the peer closes (or `timeout_ms` of silence).
std::string read_to_end(int fd, int timeout_ms = 5000);

// One request on a fresh connection, the whole reply back.
std::string exchange(uint16_t port, const std::string& request);

// Binds and listens on 0.0.0.0:port, as another program holding the port
// would; -1 on failure.
int hold_port(uint16_t port);

// Output of a shell command (standard output only).
std::string run_command(const std::string& command);

}  // namespace kestrune::testing
