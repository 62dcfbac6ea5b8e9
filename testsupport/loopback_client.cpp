#include "testsupport/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kestrune::testsupport {

LoopbackClient::LoopbackClient(uint16_t port, int timeout_seconds) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval limit{timeout_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close();
}

LoopbackClient::~LoopbackClient() { close(); }

bool LoopbackClient::send_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

std::string LoopbackClient::read_to_end() {
    std::string received;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return received;
        received.append(chunk, static_cast<size_t>(n));
    }
}

std::string LoopbackClient::read_exactly(size_t count) {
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

std::optional<std::string> LoopbackClient::read_to_clean_end() {
    std::string received;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n == 0) return received;
        if (n < 0) return std::nullopt;
        received.append(chunk, static_cast<size_t>(n));
    }
}

bool LoopbackClient::closed_by_server() {
    char byte = 0;
    return ::recv(fd, &byte, 1, 0) == 0;
}

void LoopbackClient::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string request_reply(uint16_t port, std::string_view request) {
    LoopbackClient client(port);
    if (!client.connected() || !client.send_all(request)) return {};
    return client.read_to_end();
}

}  // namespace kestrune::testsupport
