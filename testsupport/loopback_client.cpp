/*
 * Holds one socket from connect_loopback and builds whole sends and reads out of repeated
 * send_some and receive_some calls, each bounded by the socket's time-outs.
 */
#include "testsupport/loopback_client.h"

#include "testsupport/loopback_socket.h"

namespace kestrune::testsupport {

LoopbackClient::LoopbackClient(uint16_t port, int timeout_seconds, uint32_t source_address)
    : fd(connect_loopback(port, timeout_seconds, source_address)) {}

LoopbackClient::~LoopbackClient() { close(); }

bool LoopbackClient::send_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const long sent = send_some(fd, bytes.data(), bytes.size());
        // A send of zero bytes or a failure stops the loop, so a partial send reports false.
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

std::string LoopbackClient::read_to_end() {
    std::string received;
    char chunk[4096];
    for (;;) {
        const long n = receive_some(fd, chunk, sizeof chunk);
        // End of stream, a failure and a time-out all end the read the same way, keeping whatever
        // arrived.
        if (n <= 0) return received;
        received.append(chunk, static_cast<size_t>(n));
    }
}

std::string LoopbackClient::read_exactly(size_t count) {
    std::string received(count, '\0');
    size_t filled = 0;
    while (filled < count) {
        const long n = receive_some(fd, received.data() + filled, count - filled);
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    // Shrinks the result to the bytes that arrived, so a short read shows in its length.
    received.resize(filled);
    return received;
}

std::optional<std::string> LoopbackClient::read_to_clean_end() {
    std::string received;
    char chunk[4096];
    for (;;) {
        const long n = receive_some(fd, chunk, sizeof chunk);
        if (n == 0) return received;
        if (n < 0) return std::nullopt;
        received.append(chunk, static_cast<size_t>(n));
    }
}

bool LoopbackClient::closed_by_server() {
    char byte = 0;
    // An arriving byte gives 1 and a time-out gives a negative count; both return false.
    return receive_some(fd, &byte, 1) == 0;
}

void LoopbackClient::close() {
    if (fd >= 0) close_socket(fd);
    // Resetting to -1 lets the destructor and any repeated call skip a second close.
    fd = -1;
}

std::string request_reply(uint16_t port, std::string_view request) {
    LoopbackClient client(port);
    // An empty string comes back for a failed connect or send, just as for an empty reply.
    if (!client.connected() || !client.send_all(request)) return {};
    return client.read_to_end();
}

}  // namespace kestrune::testsupport
