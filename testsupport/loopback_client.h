// A plain client on 127.0.0.1 for the network tests, on POSIX sockets or
// Winsock. Every wait is bounded by a receive or send time-out, so a test
// fails instead of hanging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::testsupport {

class LoopbackClient {
public:
    // Connects from `source_address` (an address of 127.0.0.0/8, host
    // order) when it is not 0, else from whatever address the system picks.
    explicit LoopbackClient(uint16_t port, int timeout_seconds = 10, uint32_t source_address = 0);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return fd >= 0; }
    int descriptor() const { return fd; }

    bool send_all(std::string_view bytes);

    // Everything the server sends until it closes (or the time-out passes).
    std::string read_to_end();

    // The next `count` bytes, or fewer if the stream ends or the time-out
    // passes first.
    std::string read_exactly(size_t count);

    // As read_to_end, but nothing unless the stream ended cleanly: a reset
    // (ECONNRESET) or the time-out gives nothing, even after some bytes.
    std::optional<std::string> read_to_clean_end();

    // True when the server closed the connection (end of stream) before the
    // time-out, having sent nothing.
    bool closed_by_server();

    void close();

private:
    int fd = -1;
};

// One connection-per-request exchange: connect, send, read until closed.
std::string request_reply(uint16_t port, std::string_view request);

}  // namespace kestrune::testsupport
