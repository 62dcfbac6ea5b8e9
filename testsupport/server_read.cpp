/*
 * Waits for two conditions together: the client socket's kernel send queue holds no unacknowledged
 * bytes, and the server's side of the same connection shows an empty receive queue in
 * /proc/net/tcp. That connection is found by the two ports read from the client socket. Both
 * checks repeat every millisecond until they hold or the limit passes.
 */
#include "testsupport/server_read.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace kestrune::testsupport {
namespace {

uint16_t port_of(int descriptor, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int result = peer ? ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    return result == 0 ? ntohs(address.sin_port) : 0;
}

// The receive queue of the server's side of the connection from
// `client_port` to `server_port`, from /proc/net/tcp; nothing when no such
// connection is listed.
std::optional<unsigned long> server_receive_queue(uint16_t server_port, uint16_t client_port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        unsigned local_address = 0, local_port = 0, remote_address = 0, remote_port = 0, state = 0;
        unsigned long transmit_queue = 0, receive_queue = 0;
        // Each row starts with a slot number, which %*u skips; the addresses, ports, state and the
        // transmit:receive queue pair that follow are in hex.
        if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X %8lX:%8lX", &local_address, &local_port,
                        &remote_address, &remote_port, &state, &transmit_queue, &receive_queue) == 7 &&
            local_port == server_port && remote_port == client_port)
            return receive_queue;
    }
    return std::nullopt;
}

}  // namespace

bool wait_until_server_read(const LoopbackClient& client, std::chrono::milliseconds limit) {
    const int descriptor = client.descriptor();
    const uint16_t server_port = port_of(descriptor, true);
    const uint16_t client_port = port_of(descriptor, false);
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int unacknowledged = -1;
        const bool acknowledged = ::ioctl(descriptor, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        // Acknowledgment is checked first, because bytes still queued on the client's side have
        // not reached the server, so an empty server queue alone proves nothing. A connection that
        // is not listed gives nothing, which never equals 0.
        if (acknowledged && server_receive_queue(server_port, client_port) == 0ul) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace kestrune::testsupport
