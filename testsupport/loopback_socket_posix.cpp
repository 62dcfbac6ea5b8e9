/*
 * POSIX versions of the loopback socket calls: a blocking IPv4 socket with send and receive
 * time-outs, bound to a chosen loopback source address before connecting when one is given.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "testsupport/loopback_socket.h"

namespace kestrune::testsupport {

int connect_loopback(uint16_t port, int timeout_seconds, uint32_t source_address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const timeval limit{timeout_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // A connect that finds the listener's backlog full waits no longer either.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (source_address != 0) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(source_address);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long receive_some(int socket, char* data, size_t length) { return ::recv(socket, data, length, 0); }

// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE, which
// would end the test program.
long send_some(int socket, const char* data, size_t length) { return ::send(socket, data, length, MSG_NOSIGNAL); }

void end_sending(int socket) { ::shutdown(socket, SHUT_WR); }

bool ended_within(int socket, int milliseconds) {
    pollfd watched{socket, POLLRDHUP, 0};
    // POLLRDHUP reports that the peer shut down its sending side; poll returns 0 only when the
    // time passes with no event.
    return ::poll(&watched, 1, milliseconds) != 0;
}

void close_socket(int socket) { ::close(socket); }

}  // namespace kestrune::testsupport
