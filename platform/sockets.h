// The Windows Sockets names that the two network services are written
// against. On Windows they are Winsock's own, from <winsock2.h>; elsewhere
// they are given over POSIX sockets: socket, bind, listen, accept, recv and
// htons are the POSIX calls themselves, and a descriptor travels as a SOCKET.
//
// Knows nothing of the node: only the socket calls and their results.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>  // SOMAXCONN, the platform's largest listen backlog
#endif

#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(_WIN32)
// Winsock's INVALID_SOCKET is a macro, which no namespace can carry; the
// constant below has its value and its type.
#undef INVALID_SOCKET
#endif

namespace kestrune::platform {

#if defined(_WIN32)

using ::closesocket;
using ::SOCKET;
using ::WSACleanup;
using ::WSADATA;
using ::WSAStartup;
constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};

#else

// A socket handle. A POSIX descriptor widened by sign extension, so the -1
// of a failed call becomes INVALID_SOCKET.
using SOCKET = uint64_t;
constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};

struct WSADATA {
    uint16_t wVersion = 0;
    uint16_t wHighVersion = 0;
};

// POSIX sockets need no start-up: both succeed (return 0) and do nothing
// else; WSAStartup reports the requested version as granted.
int WSAStartup(uint16_t requested_version, WSADATA* data);
int WSACleanup();

SOCKET to_socket(int descriptor);
int to_descriptor(SOCKET socket);

// Closes the handle; 0 on success, -1 otherwise.
int closesocket(SOCKET socket);

#endif

// One send of up to `length` bytes; the count sent or -1. Unlike a bare POSIX
// send it never raises SIGPIPE when the peer has already gone, which would
// otherwise end the whole process.
long send_bytes(SOCKET socket, const void* data, size_t length);

// Ends the outgoing stream (the peer reads its end) while receiving goes on.
void stop_sending(SOCKET socket);

// Owns one socket handle and closes it when destroyed, so no path (an
// exception included) can leak a descriptor. Movable, not copyable.
class OwnedSocket {
public:
    OwnedSocket() = default;
    explicit OwnedSocket(SOCKET owned) : handle(owned) {}
    ~OwnedSocket() { close(); }
    OwnedSocket(OwnedSocket&& other) noexcept : handle(std::exchange(other.handle, INVALID_SOCKET)) {}
    OwnedSocket& operator=(OwnedSocket&& other) noexcept {
        if (this != &other) {
            close();
            handle = std::exchange(other.handle, INVALID_SOCKET);
        }
        return *this;
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;

    SOCKET get() const { return handle; }
    bool valid() const { return handle != INVALID_SOCKET; }

private:
    void close() {
        if (valid()) closesocket(handle);
        handle = INVALID_SOCKET;
    }

    SOCKET handle = INVALID_SOCKET;
};

}  // namespace kestrune::platform
