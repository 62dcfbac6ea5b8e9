/*
 * Blocking loopback socket helpers: connect_loopback retries with a new socket until its deadline,
 * send_all loops over partial sends, and read_to_end gathers bytes until the peer closes or stays
 * silent. exchange chains these three for one request on a new connection and always closes it.
 * hold_port and run_command stand apart from the client path.
 */
#include "tests/e2e/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace kestrune::testing {
namespace {

sockaddr_in loopback_address(uint16_t port, uint32_t host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host);
    return address;
}

}  // namespace

int connect_loopback(uint16_t port, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // A new socket each attempt, because the socket whose connect failed is closed before the
        // retry.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const sockaddr_in address = loopback_address(port, INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
        // The deadline is checked only after a failed attempt, so at least one connect is tried;
        // retries come every 20 ms.
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool send_all(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // A return of 0 is also taken as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string read_to_end(int fd, int timeout_ms) {
    std::string out;
    char buffer[4096];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        // The timeout applies to each wait on its own, so a peer sending slowly can keep this
        // reading well past timeout_ms in total; a poll error ends it like silence.
        if (poll(&pfd, 1, timeout_ms) <= 0) return out;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

std::string exchange(uint16_t port, const std::string& request) {
    const int fd = connect_loopback(port);
    if (fd < 0) return {};
    // A failed send gives an empty reply, the same as a failed connect.
    std::string reply = send_all(fd, request) ? read_to_end(fd) : std::string{};
    close(fd);
    return reply;
}

int hold_port(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Like most servers, the holder reuses the address, so connections that
    // earlier tests left in TIME_WAIT do not stop it; a listening socket
    // still keeps the node from binding.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback_address(port, INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string run_command(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    return out;
}

}  // namespace kestrune::testing
