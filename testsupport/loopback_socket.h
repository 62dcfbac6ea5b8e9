// The few socket calls a loopback client makes, on whichever system it runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::testsupport {

// A stream socket connected to 127.0.0.1:`port` from `source_address` (any
// when 0), whose every receive and send waits at most `timeout_seconds`;
// -1 when it cannot be made.
int connect_loopback(uint16_t port, int timeout_seconds, uint32_t source_address);

// One receive or send: the byte count, 0 at the end of the stream (receive
// only), or a negative number on a failure or a time-out.
long receive_some(int socket, char* data, size_t length);
long send_some(int socket, const char* data, size_t length);

// Ends what this side sends; the other side reads the end of the stream.
void end_sending(int socket);
// Whether the other side ended the connection within `milliseconds`.
bool ended_within(int socket, int milliseconds);

void close_socket(int socket);

}  // namespace kestrune::testsupport
