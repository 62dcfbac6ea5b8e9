// A plain POSIX client on 127.0.0.1 for the network tests. Every wait is
// bounded by a receive time-out, so a test fails instead of hanging.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::testing {

class LoopbackClient {
public:
    explicit LoopbackClient(uint16_t port, int timeout_seconds = 10) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const timeval limit{timeout_seconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close();
    }
    ~LoopbackClient() { close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return fd >= 0; }
    int descriptor() const { return fd; }

    bool send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // Everything the server sends until it closes (or the time-out passes).
    std::string read_to_end() {
        std::string received;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return received;
            received.append(chunk, static_cast<size_t>(n));
        }
    }

    // The next `count` bytes, or fewer if the stream ends or the time-out
    // passes first.
    std::string read_exactly(size_t count) {
        std::string received(count, '\0');
        size_t filled = 0;
        while (filled < count) {
            const ssize_t n = ::recv(fd, received.data() + filled, count - filled, 0);
            if (n <= 0) break;
            filled += static_cast<size_t>(n);
        }
        received.resize(filled);
        return received;
    }

    // As read_to_end, but nothing unless the stream ended cleanly: a reset
    // (ECONNRESET) or the time-out gives nothing, even after some bytes.
    std::optional<std::string> read_to_clean_end() {
        std::string received;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n == 0) return received;
            if (n < 0) return std::nullopt;
            received.append(chunk, static_cast<size_t>(n));
        }
    }

    // True when the server closed the connection (end of stream) before the
    // time-out, having sent nothing.
    bool closed_by_server() {
        char byte = 0;
        return ::recv(fd, &byte, 1, 0) == 0;
    }

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

private:
    int fd = -1;
};

// One connection-per-request exchange: connect, send, read until closed.
inline std::string request_reply(uint16_t port, std::string_view request) {
    LoopbackClient client(port);
    if (!client.connected() || !client.send_all(request)) return {};
    return client.read_to_end();
}

}  // namespace kestrune::testing
