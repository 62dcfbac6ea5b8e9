/*
 * Polling and socket helpers for the end-to-end tests. wait_until re-evaluates a condition every
 * 20 ms until it holds or a deadline passes, and wait_until_listening builds on it by trying a new
 * loopback connection on each round. still_open asks, without waiting, whether the peer has hung
 * up; hold_port occupies a port with a listening socket; run_command captures a shell command's
 * standard output.
 */
#include "tests/e2e/e2e_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace kestrune::testsupport {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The deadline is checked only after a failed check, so the condition runs at least once
        // even with a zero timeout.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool wait_until_listening(uint16_t port, int timeout_ms) {
    // Each attempt is a new LoopbackClient, built and dropped within the condition.
    return wait_until([port] { return LoopbackClient(port).connected(); }, std::chrono::milliseconds(timeout_ms));
}

bool still_open(const LoopbackClient& client) {
    pollfd watched{client.descriptor(), POLLRDHUP, 0};
    // A zero poll timeout returns at once, and a result of 0 means no POLLRDHUP or error is
    // pending; a client that never connected counts as not open.
    return client.connected() && ::poll(&watched, 1, 0) == 0;
}

int hold_port(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Like most servers, the holder reuses the address, so connections that
    // earlier tests left in TIME_WAIT do not stop it; a listening socket
    // still keeps the node from binding.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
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

}  // namespace kestrune::testsupport
